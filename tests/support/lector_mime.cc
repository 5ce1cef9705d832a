/*
 * Parses a raw message with GMime and copies what tests check into plain Qt values. In a multipart
 * message the first part becomes the note and the later ones attachments; otherwise the whole body
 * is the note. Parts, headers and addresses are borrowed from the parsed message, so everything is
 * copied before it is released at the end. Line endings are checked separately on the raw bytes,
 * without the parser.
 */
#include "tests/support/lector_mime.h"

#include <gmime/gmime.h>

#include <mutex>

namespace {

std::vector<Buzon> Buzones(InternetAddressList* lista) {
  std::vector<Buzon> buzones;
  if (lista == nullptr) return buzones;
  for (int i = 0; i < internet_address_list_length(lista); ++i) {
    InternetAddress* a = internet_address_list_get_address(lista, i);
    // Address groups are skipped, and their members are not listed either.
    if (!INTERNET_ADDRESS_IS_MAILBOX(a)) continue;
    const char* nombre = internet_address_get_name(a);
    buzones.push_back(
        {QString::fromUtf8(nombre ? nombre : ""),
         QString::fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)))});
  }
  return buzones;
}

QByteArray Decodificado(GMimePart* parte) {
  GMimeDataWrapper* contenido = g_mime_part_get_content(parte);
  if (contenido == nullptr) return {};
  GMimeStream* memoria = g_mime_stream_mem_new();
  // Writing the wrapper out undoes the transfer encoding, so base64 or quoted-printable content
  // arrives as its original bytes.
  g_mime_data_wrapper_write_to_stream(contenido, memoria);
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memoria));
  // The byte array belongs to the memory stream, so it must be copied before the stream is
  // released.
  QByteArray datos(reinterpret_cast<const char*>(bytes->data), bytes->len);
  g_object_unref(memoria);
  return datos;
}

QString Tipo(GMimeObject* objeto) {
  GMimeContentType* t = g_mime_object_get_content_type(objeto);
  return QString::fromUtf8(g_mime_content_type_get_media_type(t)) + u'/' +
         QString::fromUtf8(g_mime_content_type_get_media_subtype(t));
}

void LeerNota(GMimeObject* objeto, MensajeLeido& m) {
  m.TipoNota = Tipo(objeto);
  const char* juego = g_mime_object_get_content_type_parameter(objeto, "charset");
  m.Juego = QString::fromUtf8(juego ? juego : "");
  // The text is read as UTF-8 whatever the declared charset, which is kept in `Juego` for tests to
  // compare.
  m.Nota = QString::fromUtf8(Decodificado(GMIME_PART(objeto)));
}

}  // namespace

void PrepararGMime() {
  // GMime must be initialised before its other functions are used; the flag lets callers ask
  // repeatedly, from several threads too, with a single initialisation.
  static std::once_flag una;
  std::call_once(una, [] { g_mime_init(); });
}

MensajeLeido LeerMime(const QByteArray& bytes) {
  PrepararGMime();
  MensajeLeido m;
  GMimeStream* flujo = g_mime_stream_mem_new_with_buffer(bytes.constData(), bytes.size());
  GMimeParser* analizador = g_mime_parser_new_with_stream(flujo);
  GMimeMessage* mensaje = g_mime_parser_construct_message(analizador, nullptr);
  // The message is complete by now, so the parser and this reference to the stream can go.
  g_object_unref(analizador);
  g_object_unref(flujo);
  // Input that yields no message returns here, before `Valido` is set and with no field filled.
  if (mensaje == nullptr) return m;
  m.Valido = true;
  m.De = Buzones(g_mime_message_get_from(mensaje));
  m.Para = Buzones(g_mime_message_get_to(mensaje));
  m.Copia = Buzones(g_mime_message_get_cc(mensaje));
  const char* asunto = g_mime_message_get_subject(mensaje);
  m.Asunto = QString::fromUtf8(asunto ? asunto : "");
  const char* id = g_mime_message_get_message_id(mensaje);
  m.MessageId = QString::fromUtf8(id ? id : "");
  GMimeHeaderList* cabeceras = g_mime_object_get_header_list(GMIME_OBJECT(mensaje));
  for (int i = 0; i < g_mime_header_list_get_count(cabeceras); ++i) {
    GMimeHeader* h = g_mime_header_list_get_header_at(cabeceras, i);
    m.Cabeceras.append(QString::fromUtf8(g_mime_header_get_name(h)));
    // Header names are case-insensitive, so "date" counts as well; if the header is repeated, the
    // last value stays.
    if (QString::fromUtf8(g_mime_header_get_name(h)).compare("Date", Qt::CaseInsensitive) == 0) {
      m.Fecha = QString::fromUtf8(g_mime_header_get_value(h));
    }
  }
  GMimeObject* raiz = g_mime_message_get_mime_part(mensaje);
  if (GMIME_IS_MULTIPART(raiz)) {
    GMimeMultipart* mezcla = GMIME_MULTIPART(raiz);
    for (int i = 0; i < g_mime_multipart_get_count(mezcla); ++i) {
      GMimeObject* parte = g_mime_multipart_get_part(mezcla, i);
      if (i == 0) {
        LeerNota(parte, m);
        continue;
      }
      AdjuntoLeido a;
      const char* nombre = g_mime_part_get_filename(GMIME_PART(parte));
      // A part without a file name is still listed, with an empty name.
      a.Nombre = QString::fromUtf8(nombre ? nombre : "");
      a.Tipo = Tipo(parte);
      const char* juego = g_mime_object_get_content_type_parameter(parte, "charset");
      a.Juego = QString::fromUtf8(juego ? juego : "");
      a.Codificacion = QString::fromUtf8(
          g_mime_content_encoding_to_string(g_mime_part_get_content_encoding(GMIME_PART(parte))));
      a.Datos = Decodificado(GMIME_PART(parte));
      m.Adjuntos.push_back(a);
    }
  } else if (raiz != nullptr) {
    LeerNota(raiz, m);
  }
  // This releases the parts and strings borrowed above, so it has to follow the last use of them.
  g_object_unref(mensaje);
  return m;
}

// Each LF needs a CR before it and each CR an LF after it. "a\r\n" passes, "a\r\r\n" fails at the
// first CR, a CR as the last byte fails, and empty input passes.
bool SoloCrlf(const QByteArray& bytes) {
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) return false;
    if (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')) return false;
  }
  return true;
}
