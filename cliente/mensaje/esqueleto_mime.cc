#include "cliente/mensaje/esqueleto_mime.h"

#include <gmime/gmime.h>

#include "cliente/fallo_correo.h"
#include "cliente/mensaje/cabecera_mime.h"
#include "cliente/mensaje/objetos_gmime.h"
#include "cliente/mensaje/parametros_mime.h"
#include "cliente/mensaje/texto_mensaje.h"
#include "common/error.h"

namespace {

struct LiberarOpciones {
  void operator()(GMimeFormatOptions* o) const { g_mime_format_options_free(o); }
};
struct LiberarFecha {
  void operator()(GDateTime* f) const { g_date_time_unref(f); }
};

FalloCorreo FalloComposicion() {
  return FalloCorreo(CausaFallo::Composicion,
                     QStringLiteral("No se ha podido componer el mensaje"));
}

const char* NombreONulo(const QByteArray& nombre) {
  return nombre.isEmpty() ? nullptr : nombre.constData();
}

// 7bit for plain ASCII text with lines of at most 998 bytes, quoted-printable
// otherwise. Never base64: the note's line breaks must stay line breaks, which
// the newline format turns into CRLF, and the text stays readable.
GMimeContentEncoding CodificacionNota(const QByteArray& texto) {
  qsizetype linea = 0;
  for (const char c : texto) {
    const auto u = static_cast<unsigned char>(c);
    if (u == '\n') {
      linea = 0;
      continue;
    }
    if (u >= 0x80 || (u < 0x20 && u != '\t') || u == 0x7f || ++linea > 998) {
      return GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE;
    }
  }
  return GMIME_CONTENT_ENCODING_7BIT;
}

// Makes GMime write `valor` as the value of the header `nombre` of `objeto`,
// when it has one.
void PonerCrudo(GMimeObject* objeto, const char* nombre, const QByteArray& valor) {
  GMimeHeaderList* cabeceras = g_mime_object_get_header_list(objeto);
  if (GMimeHeader* cabecera = g_mime_header_list_get_header(cabeceras, nombre)) {
    g_mime_header_set_raw_value(cabecera, valor.constData());
  }
}

// Hands `buzones` to the address header of `tipo` of `mensaje` and gives them
// back with their names cleaned, as ValorBuzones must write them. The message
// re-encodes a whole address header each time its list changes, so the
// addresses are gathered in a list of their own and handed over at once: one
// encoding per header, not one per address.
std::vector<Buzon> AgregarBuzones(GMimeMessage* mensaje, GMimeAddressType tipo,
                                  const std::vector<Buzon>& buzones) {
  std::vector<Buzon> limpios;
  if (buzones.empty()) return limpios;
  PunteroG<InternetAddressList> lista(internet_address_list_new());
  for (const Buzon& buzon : buzones) {
    limpios.push_back({LimpiarCabecera(buzon.Nombre).trimmed(), buzon.Direccion});
    InternetAddress* direccion = internet_address_mailbox_new(
        NombreONulo(limpios.back().Nombre.toUtf8()), buzon.Direccion.toUtf8().constData());
    internet_address_list_add(lista.get(), direccion);
    g_object_unref(direccion);
  }
  internet_address_list_append(g_mime_message_get_addresses(mensaje, tipo), lista.get());
  return limpios;
}

PunteroG<GMimeTextPart> NuevaNota(const QString& nota) {
  // g_mime_text_part_set_text would pick the smallest charset (Latin-1 for
  // Spanish text); the note goes as UTF-8 whatever it holds.
  PunteroG<GMimeTextPart> parte(g_mime_text_part_new_with_subtype("plain"));
  const QByteArray texto = LimpiarNota(nota).toUtf8();
  PunteroG<GMimeStream> flujo(
      g_mime_stream_mem_new_with_buffer(texto.constData(), static_cast<size_t>(texto.size())));
  PunteroG<GMimeDataWrapper> contenido(
      g_mime_data_wrapper_new_with_stream(flujo.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(GMIME_PART(parte.get()), contenido.get());
  g_mime_text_part_set_charset(parte.get(), "utf-8");
  g_mime_part_set_content_encoding(GMIME_PART(parte.get()), CodificacionNota(texto));
  return parte;
}

// The part of `adjunto`, without its body (see NuevoAdjunto).
PunteroG<GMimePart> NuevaParteAdjunto(const ParteEsqueleto& adjunto,
                                      std::vector<qsizetype>& marcas) {
  PunteroG<GMimePart> parte(
      NuevoAdjunto(adjunto.Tipo.constData(), adjunto.Subtipo.constData(), marcas));
  GMimeObject* objeto = GMIME_OBJECT(parte.get());
  if (!adjunto.Juego.isEmpty()) {
    g_mime_object_set_content_type_parameter(objeto, "charset", adjunto.Juego.constData());
  }
  g_mime_object_set_disposition(objeto, "attachment");
  g_mime_part_set_filename(parte.get(), adjunto.Nombre.toUtf8().constData());
  g_mime_part_set_content_encoding(parte.get(), GMIME_CONTENT_ENCODING_BASE64);
  // GMime cuts RFC 2231 sections inside a character, would name a Spanish
  // file in Latin-1 and does not fold these lines at 78: the two headers
  // that carry the name are written here, once GMime has placed them.
  std::vector<ParametroMime> deTipo;
  if (!adjunto.Juego.isEmpty()) deTipo.push_back({"charset", QString::fromLatin1(adjunto.Juego)});
  deTipo.push_back({"name", adjunto.Nombre});
  PonerCrudo(objeto, "Content-Type",
             ValorConParametros("Content-Type", adjunto.Tipo + '/' + adjunto.Subtipo, deTipo));
  PonerCrudo(
      objeto, "Content-Disposition",
      ValorConParametros("Content-Disposition", "attachment", {{"filename", adjunto.Nombre}}));
  return parte;
}

// `mensaje` as bytes, every line ended by `fin`.
QByteArray Escribir(GMimeMessage* mensaje, FinLinea fin) {
  std::unique_ptr<GMimeFormatOptions, LiberarOpciones> opciones(g_mime_format_options_new());
  g_mime_format_options_set_newline_format(
      opciones.get(), fin == FinLinea::Crlf ? GMIME_NEWLINE_FORMAT_DOS : GMIME_NEWLINE_FORMAT_UNIX);
  g_mime_format_options_set_param_encoding_method(opciones.get(),
                                                  GMIME_PARAM_ENCODING_METHOD_RFC2231);
  SumideroMemoria memoria;
  EscrituraSumidero escritura(memoria);
  PunteroG<GMimeStream> salida(NuevoFlujo(escritura));
  const ssize_t escritos =
      g_mime_object_write_to_stream(GMIME_OBJECT(mensaje), opciones.get(), salida.get());
  const int vaciado = g_mime_stream_flush(salida.get());
  escritura.Comprobar();
  if (escritos < 0 || vaciado != 0) {
    throw FalloComposicion();
  }
  return memoria.Datos;
}

}  // namespace

EsqueletoMensaje ComponerEsqueleto(const MensajeCorreo& m,
                                   const std::vector<ParteEsqueleto>& partes,
                                   const IdentidadMensaje& identidad, FinLinea fin) {
  EsqueletoMensaje esqueleto;
  PunteroG<GMimeMessage> mensaje(g_mime_message_new(TRUE));
  // GMime's address lists place the headers; their values come from
  // ValorBuzones below.
  const std::vector<Buzon> de = AgregarBuzones(mensaje.get(), GMIME_ADDRESS_TYPE_FROM, {m.De});
  const std::vector<Buzon> para = AgregarBuzones(mensaje.get(), GMIME_ADDRESS_TYPE_TO, m.Para);
  const std::vector<Buzon> copia = AgregarBuzones(mensaje.get(), GMIME_ADDRESS_TYPE_CC, m.Copia);
  const QString asunto = LimpiarCabecera(m.Asunto);
  g_mime_message_set_subject(mensaje.get(), asunto.toUtf8().constData(), "utf-8");
  const std::unique_ptr<GDateTime, LiberarFecha> fecha(
      g_date_time_new_from_unix_local(identidad.Fecha));
  g_mime_message_set_date(mensaje.get(), fecha.get());
  g_mime_message_set_message_id(mensaje.get(), identidad.MessageId.toUtf8().constData());

  PunteroG<GMimeTextPart> nota = NuevaNota(m.Nota);
  PunteroG<GMimeMultipart> mezcla;
  if (partes.empty()) {
    g_mime_message_set_mime_part(mensaje.get(), GMIME_OBJECT(nota.get()));
  } else {
    mezcla.reset(g_mime_multipart_new_with_subtype("mixed"));
    g_mime_multipart_set_boundary(mezcla.get(), identidad.Frontera.constData());
    g_mime_multipart_add(mezcla.get(), GMIME_OBJECT(nota.get()));
    for (const ParteEsqueleto& adjunto : partes) {
      PunteroG<GMimePart> parte = NuevaParteAdjunto(adjunto, esqueleto.Marcas);
      g_mime_multipart_add(mezcla.get(), GMIME_OBJECT(parte.get()));
    }
    g_mime_message_set_mime_part(mensaje.get(), GMIME_OBJECT(mezcla.get()));
  }

  // GMime keeps the message's structure; the texts are encoded and folded by
  // ValorTextoLibre and ValorBuzones, whose raw values GMime writes as given.
  // An empty list has a header that GMime leaves out.
  for (const auto& [nombre, buzones] : {std::pair{"From", &de}, {"To", &para}, {"Cc", &copia}}) {
    if (!buzones->empty())
      PonerCrudo(GMIME_OBJECT(mensaje.get()), nombre, ValorBuzones(nombre, *buzones));
  }
  PonerCrudo(GMIME_OBJECT(mensaje.get()), "Subject", ValorTextoLibre("Subject", asunto));

  esqueleto.Bytes = Escribir(mensaje.get(), fin);
  if (esqueleto.Marcas.size() != partes.size()) {
    throw FalloComposicion();
  }
  return esqueleto;
}
