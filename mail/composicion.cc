#include "mail/composicion.h"

#include <fcntl.h>
#include <gmime/gmime.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QMimeDatabase>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <exception>

#include "common/error.h"
#include "mail/errores_correo.h"
#include "mail/sistema.h"

// GMime builds the message's structure and headers; the attachments' bodies,
// which are nearly all of the bytes, never go through it. GMime encodes in
// 4 KiB steps followed by a separate pass that changes line ends, and its file
// streams seek before every call: far slower than the encoding itself. So the
// message is written by GMime once as a skeleton, in memory, with a custom part
// class that leaves each attachment's body out and marks where it goes; a
// LectorMensaje then serves the skeleton's pieces and, between them, each
// attachment encoded straight from its file, a block at a time. Memory holds
// the skeleton (headers and note) and one block, whatever the attachments'
// size, and the message's exact size is known before any of it is sent.

namespace {

constexpr std::size_t kBloque = 1 << 20;
// Whole lines of 57 input bytes, about 1 MiB.
constexpr std::size_t kEntrada = 57 * 18396;

// Collects GMime's small writes into whole blocks for the sink. Never lets
// an exception reach GMime: the sink's failure is kept and reported as -1.
class EscrituraSumidero {
 public:
  explicit EscrituraSumidero(Sumidero& destino) : destino_(destino) { bufer_.reserve(kBloque); }

  ssize_t Escribir(const char* datos, std::size_t cuantos) {
    if (fallo_) return -1;
    if (bufer_.size() + cuantos > kBloque && Vaciar() != 0) return -1;
    if (cuantos >= kBloque) {
      if (!Pasar(datos, cuantos)) return -1;
    } else {
      bufer_.insert(bufer_.end(), datos, datos + cuantos);
    }
    return static_cast<ssize_t>(cuantos);
  }
  int Vaciar() {
    if (fallo_) return -1;
    if (bufer_.empty()) return 0;
    const bool bien = Pasar(bufer_.data(), bufer_.size());
    bufer_.clear();
    return bien ? 0 : -1;
  }
  // Rethrows the sink's failure, if any.
  void Comprobar() const {
    if (fallo_) std::rethrow_exception(fallo_);
  }

 private:
  bool Pasar(const char* datos, std::size_t cuantos) {
    try {
      destino_.Escribir(datos, cuantos);
      return true;
    } catch (...) {
      fallo_ = std::current_exception();
      return false;
    }
  }

  Sumidero& destino_;
  std::vector<char> bufer_;
  std::exception_ptr fallo_;
};

}  // namespace

// The GObject type of a write-only GMime stream over an EscrituraSumidero.
extern "C" {
struct CarteroFlujo {
  GMimeStream parent;
  EscrituraSumidero* escritura;
};
struct CarteroFlujoClass {
  GMimeStreamClass parent_class;
};
}

namespace {

CarteroFlujo* ComoFlujo(GMimeStream* s) { return reinterpret_cast<CarteroFlujo*>(s); }

ssize_t FlujoLeer(GMimeStream*, char*, size_t) { return -1; }
ssize_t FlujoEscribir(GMimeStream* s, const char* buf, size_t len) {
  const ssize_t n = ComoFlujo(s)->escritura->Escribir(buf, len);
  if (n > 0) s->position += n;
  return n;
}
int FlujoVaciar(GMimeStream* s) { return ComoFlujo(s)->escritura->Vaciar(); }
int FlujoCerrar(GMimeStream*) { return 0; }
gboolean FlujoFin(GMimeStream*) { return FALSE; }
int FlujoReiniciar(GMimeStream*) { return -1; }
gint64 FlujoBuscar(GMimeStream* s, gint64 desplazamiento, GMimeSeekWhence desde) {
  return desplazamiento == 0 && desde == GMIME_STREAM_SEEK_CUR ? s->position : -1;
}
gint64 FlujoPosicion(GMimeStream* s) { return s->position; }
gint64 FlujoLongitud(GMimeStream*) { return -1; }
GMimeStream* FlujoSubflujo(GMimeStream*, gint64, gint64) { return nullptr; }

void cartero_flujo_class_init(gpointer clase, gpointer) {
  auto* c = static_cast<GMimeStreamClass*>(clase);
  c->read = FlujoLeer;
  c->write = FlujoEscribir;
  c->flush = FlujoVaciar;
  c->close = FlujoCerrar;
  c->eos = FlujoFin;
  c->reset = FlujoReiniciar;
  c->seek = FlujoBuscar;
  c->tell = FlujoPosicion;
  c->length = FlujoLongitud;
  c->substream = FlujoSubflujo;
}

GType cartero_flujo_get_type() {
  static const GType tipo = g_type_register_static_simple(
      GMIME_TYPE_STREAM, g_intern_static_string("CarteroFlujo"), sizeof(CarteroFlujoClass),
      cartero_flujo_class_init, sizeof(CarteroFlujo), nullptr, GTypeFlags(0));
  return tipo;
}

// A new stream over `escritura`, which must outlive it.
GMimeStream* NuevoFlujo(EscrituraSumidero& escritura) {
  auto* flujo = static_cast<CarteroFlujo*>(g_object_new(cartero_flujo_get_type(), nullptr));
  flujo->escritura = &escritura;
  g_mime_stream_construct(&flujo->parent, 0, -1);
  return &flujo->parent;
}

}  // namespace

// A MIME part whose body is left out of the skeleton: GMime writes its
// headers, and the position where its body goes is appended to `marcas`.
extern "C" {
struct CarteroAdjunto {
  GMimePart parent;
  std::vector<gint64>* marcas;
};
struct CarteroAdjuntoClass {
  GMimePartClass parent_class;
};
}

namespace {

ssize_t AdjuntoEscribir(GMimeObject* objeto, GMimeFormatOptions* opciones, gboolean soloContenido,
                        GMimeStream* flujo) {
  // The mark is a position in our own stream; GMime hands parts the stream it
  // was given, and anything else would misplace the body.
  if (!G_TYPE_CHECK_INSTANCE_TYPE(flujo, cartero_flujo_get_type())) return -1;
  ssize_t total = 0;
  if (!soloContenido) {
    const ssize_t cabeceras = g_mime_header_list_write_to_stream(objeto->headers, opciones, flujo);
    if (cabeceras < 0) return -1;
    const ssize_t salto =
        g_mime_stream_write_string(flujo, g_mime_format_options_get_newline(opciones));
    if (salto < 0) return -1;
    total += cabeceras + salto;
  }
  reinterpret_cast<CarteroAdjunto*>(objeto)->marcas->push_back(flujo->position);
  return total;
}

void cartero_adjunto_class_init(gpointer clase, gpointer) {
  static_cast<GMimeObjectClass*>(clase)->write_to_stream = AdjuntoEscribir;
}

GType cartero_adjunto_get_type() {
  static const GType tipo = g_type_register_static_simple(
      GMIME_TYPE_PART, g_intern_static_string("CarteroAdjunto"), sizeof(CarteroAdjuntoClass),
      cartero_adjunto_class_init, sizeof(CarteroAdjunto), nullptr, GTypeFlags(0));
  return tipo;
}

GMimePart* NuevoAdjunto(const char* tipo, const char* subtipo, std::vector<gint64>& marcas) {
  auto* parte = static_cast<CarteroAdjunto*>(g_object_new(cartero_adjunto_get_type(), nullptr));
  parte->marcas = &marcas;
  GMimeContentType* tipoContenido = g_mime_content_type_new(tipo, subtipo);
  g_mime_object_set_content_type(GMIME_OBJECT(parte), tipoContenido);
  g_object_unref(tipoContenido);
  return &parte->parent;
}

template <typename T>
struct LiberarGObject {
  void operator()(T* objeto) const { g_object_unref(objeto); }
};
template <typename T>
using PunteroG = std::unique_ptr<T, LiberarGObject<T>>;

struct LiberarOpciones {
  void operator()(GMimeFormatOptions* o) const { g_mime_format_options_free(o); }
};
struct LiberarFecha {
  void operator()(GDateTime* f) const { g_date_time_unref(f); }
};

bool EsControl(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

QByteArray Utf8(const QString& texto) { return texto.toUtf8(); }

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

QString TextoAdjuntoIlegible(const QString& ruta, int error) {
  return QStringLiteral("No se puede leer el adjunto «%1»: %2").arg(ruta, RazonSistema(error));
}

}  // namespace

namespace {

// Two base64 characters for every 12-bit value: one lookup per 12 bits.
struct TablaBase64 {
  char pares[4096][2];
  constexpr TablaBase64() : pares() {
    constexpr char kAlfabeto[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 4096; ++i) {
      pares[i][0] = kAlfabeto[i >> 6];
      pares[i][1] = kAlfabeto[i & 63];
    }
  }
};
constexpr TablaBase64 kTablaBase64;

}  // namespace

std::uint64_t LargoBase64Exacto(std::uint64_t cuantos, FinLinea fin) {
  const std::uint64_t fin_ = fin == FinLinea::Crlf ? 2 : 1;
  const std::uint64_t resto = cuantos % 57;
  return cuantos / 57 * (76 + fin_) + (resto == 0 ? 0 : (resto + 2) / 3 * 4 + fin_);
}

std::size_t CodificarBase64(const char* datos, std::size_t cuantos, char* destino, FinLinea fin) {
  constexpr char kAlfabeto[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* e = reinterpret_cast<const unsigned char*>(datos);
  char* s = destino;
  auto terminar = [&] {
    if (fin == FinLinea::Crlf) *s++ = '\r';
    *s++ = '\n';
  };
  while (cuantos >= 57) {
    for (int grupo = 0; grupo < 19; ++grupo, e += 3, s += 4) {
      const unsigned v = (unsigned{e[0]} << 16) | (unsigned{e[1]} << 8) | e[2];
      std::memcpy(s, kTablaBase64.pares[v >> 12], 2);
      std::memcpy(s + 2, kTablaBase64.pares[v & 0xfff], 2);
    }
    cuantos -= 57;
    terminar();
  }
  if (cuantos == 0) return static_cast<std::size_t>(s - destino);
  for (; cuantos >= 3; cuantos -= 3, e += 3, s += 4) {
    const unsigned v = (unsigned{e[0]} << 16) | (unsigned{e[1]} << 8) | e[2];
    std::memcpy(s, kTablaBase64.pares[v >> 12], 2);
    std::memcpy(s + 2, kTablaBase64.pares[v & 0xfff], 2);
  }
  if (cuantos > 0) {
    const unsigned v = (unsigned{e[0]} << 16) | (cuantos == 2 ? unsigned{e[1]} << 8 : 0u);
    s[0] = kAlfabeto[v >> 18];
    s[1] = kAlfabeto[(v >> 12) & 63];
    s[2] = cuantos == 2 ? kAlfabeto[(v >> 6) & 63] : '=';
    s[3] = '=';
    s += 4;
  }
  terminar();
  return static_cast<std::size_t>(s - destino);
}

QString NormalizarSaltos(const QString& texto) {
  QString resultado;
  resultado.reserve(texto.size());
  for (qsizetype i = 0; i < texto.size(); ++i) {
    const QChar c = texto[i];
    if (c == u'\n' || c == u'\r') {
      const QChar pareja = c == u'\n' ? u'\r' : u'\n';
      if (i + 1 < texto.size() && texto[i + 1] == pareja) ++i;
      resultado.append(u'\n');
    } else {
      resultado.append(c);
    }
  }
  return resultado;
}

QString LimpiarCabecera(const QString& texto) {
  QString resultado;
  bool enControl = false;
  for (char32_t c : texto.toUcs4()) {
    if (EsControl(c)) {
      if (!enControl) resultado.append(u' ');
      enControl = true;
      continue;
    }
    enControl = false;
    resultado.append(QString::fromUcs4(&c, 1));
  }
  return resultado;
}

QString LimpiarNombreArchivo(const QString& nombre, const QString& respaldo) {
  QString resultado;
  for (char32_t c : nombre.toUcs4()) {
    if (EsControl(c)) continue;
    if (c == U'/' || c == U'\\') c = U'_';
    resultado.append(QString::fromUcs4(&c, 1));
  }
  resultado = resultado.trimmed();
  return resultado.isEmpty() ? respaldo : resultado;
}

void SumideroDescriptor::Escribir(const char* datos, std::size_t cuantos) {
  while (cuantos > 0) {
    const ssize_t escritos = ::write(descriptor_, datos, cuantos);
    if (escritos < 0) {
      if (errno == EINTR) continue;
      throw ErrorEjecucion(
          numeroError_,
          QStringLiteral("No se puede escribir %1: %2").arg(descripcion_, RazonSistema(errno)));
    }
    datos += escritos;
    cuantos -= static_cast<std::size_t>(escritos);
  }
}

struct Composicion::Impl {
  struct AdjuntoAbierto {
    QString Nombre;
    QString Ruta;
    QByteArray Tipo;
    QByteArray Subtipo;
    Descriptor Archivo;
    std::uint64_t Tamano = 0;
  };

  MensajeCorreo Mensaje;
  std::vector<AdjuntoAbierto> Adjuntos;
  std::unique_ptr<GDateTime, LiberarFecha> Fecha;
  QString MessageId;
  QByteArray Frontera;  // one per message, so that every write is the same

  // The message without the attachments' bodies; `marcas` gets, for each
  // attachment in order, the offset in the skeleton where its body goes.
  QByteArray Esqueleto(FinLinea fin, std::vector<gint64>& marcas) const;
};

QByteArray Composicion::Impl::Esqueleto(FinLinea fin, std::vector<gint64>& marcas) const {
  const MensajeCorreo& m = Mensaje;
  PunteroG<GMimeMessage> mensaje(g_mime_message_new(TRUE));

  auto agregar = [&](GMimeAddressType tipo, const Buzon& buzon) {
    const QByteArray nombre = Utf8(LimpiarCabecera(buzon.Nombre).trimmed());
    InternetAddress* direccion =
        internet_address_mailbox_new(NombreONulo(nombre), Utf8(buzon.Direccion).constData());
    // Display names in UTF-8 like every other text of the message, rather than
    // the smallest charset GMime would pick for each one.
    internet_address_set_charset(direccion, "utf-8");
    internet_address_list_add(g_mime_message_get_addresses(mensaje.get(), tipo), direccion);
    g_object_unref(direccion);
  };
  agregar(GMIME_ADDRESS_TYPE_FROM, m.De);
  for (const Buzon& buzon : m.Para) agregar(GMIME_ADDRESS_TYPE_TO, buzon);
  for (const Buzon& buzon : m.Copia) agregar(GMIME_ADDRESS_TYPE_CC, buzon);
  g_mime_message_set_subject(mensaje.get(), Utf8(LimpiarCabecera(m.Asunto)).constData(), "utf-8");
  g_mime_message_set_date(mensaje.get(), Fecha.get());
  g_mime_message_set_message_id(mensaje.get(), Utf8(MessageId).constData());

  // g_mime_text_part_set_text would pick the smallest charset (Latin-1 for
  // Spanish text); the note goes as UTF-8 whatever it holds.
  PunteroG<GMimeTextPart> nota(g_mime_text_part_new_with_subtype("plain"));
  const QByteArray textoNota = Utf8(NormalizarSaltos(m.Nota));
  PunteroG<GMimeStream> flujoNota(g_mime_stream_mem_new_with_buffer(
      textoNota.constData(), static_cast<size_t>(textoNota.size())));
  PunteroG<GMimeDataWrapper> contenidoNota(
      g_mime_data_wrapper_new_with_stream(flujoNota.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  GMimePart* parteNota = GMIME_PART(nota.get());
  g_mime_part_set_content(parteNota, contenidoNota.get());
  g_mime_text_part_set_charset(nota.get(), "utf-8");
  g_mime_part_set_content_encoding(parteNota, CodificacionNota(textoNota));

  PunteroG<GMimeMultipart> mezcla;
  if (Adjuntos.empty()) {
    g_mime_message_set_mime_part(mensaje.get(), GMIME_OBJECT(nota.get()));
  } else {
    mezcla.reset(g_mime_multipart_new_with_subtype("mixed"));
    g_mime_multipart_set_boundary(mezcla.get(), Frontera.constData());
    g_mime_multipart_add(mezcla.get(), GMIME_OBJECT(nota.get()));
    for (const AdjuntoAbierto& adjunto : Adjuntos) {
      PunteroG<GMimePart> parte(
          NuevoAdjunto(adjunto.Tipo.constData(), adjunto.Subtipo.constData(), marcas));
      g_mime_object_set_disposition(GMIME_OBJECT(parte.get()), "attachment");
      g_mime_part_set_filename(parte.get(), Utf8(adjunto.Nombre).constData());
      // GMime would encode a Spanish name in Latin-1; say UTF-8 throughout.
      GMimeObject* objeto = GMIME_OBJECT(parte.get());
      for (GMimeParamList* lista :
           {g_mime_content_disposition_get_parameters(
                g_mime_object_get_content_disposition(objeto)),
            g_mime_content_type_get_parameters(g_mime_object_get_content_type(objeto))}) {
        for (const char* nombre : {"filename", "name"}) {
          if (GMimeParam* p = g_mime_param_list_get_parameter(lista, nombre)) {
            g_mime_param_set_charset(p, "utf-8");
          }
        }
      }
      g_mime_part_set_content_encoding(parte.get(), GMIME_CONTENT_ENCODING_BASE64);
      g_mime_multipart_add(mezcla.get(), GMIME_OBJECT(parte.get()));
    }
    g_mime_message_set_mime_part(mensaje.get(), GMIME_OBJECT(mezcla.get()));
  }

  std::unique_ptr<GMimeFormatOptions, LiberarOpciones> opciones(g_mime_format_options_new());
  g_mime_format_options_set_newline_format(
      opciones.get(), fin == FinLinea::Crlf ? GMIME_NEWLINE_FORMAT_DOS : GMIME_NEWLINE_FORMAT_UNIX);
  g_mime_format_options_set_param_encoding_method(opciones.get(),
                                                  GMIME_PARAM_ENCODING_METHOD_RFC2231);

  SumideroMemoria memoria;
  EscrituraSumidero escritura(memoria);
  PunteroG<GMimeStream> salida(NuevoFlujo(escritura));
  const ssize_t escritos =
      g_mime_object_write_to_stream(GMIME_OBJECT(mensaje.get()), opciones.get(), salida.get());
  const int vaciado = g_mime_stream_flush(salida.get());
  escritura.Comprobar();
  if (escritos < 0 || vaciado != 0 || marcas.size() != Adjuntos.size()) {
    throw ErrorEjecucion(kErrorCorreoComposicion,
                         QStringLiteral("No se ha podido componer el mensaje"));
  }
  return memoria.Datos;
}

// The skeleton's pieces with the attachments' bodies between them.
struct LectorMensaje::Impl {
  struct Cuerpo {
    int Fd;
    QString Ruta;
    std::uint64_t Tamano;
  };

  QByteArray Esqueleto;
  std::vector<gint64> Marcas;
  std::vector<Cuerpo> Cuerpos;
  FinLinea Fin = FinLinea::Crlf;
  std::uint64_t Total = 0;

  // Where reading stands: piece `Tramo` (even: skeleton, odd: the body of
  // attachment Tramo / 2), and within it.
  std::size_t Tramo = 0;
  std::uint64_t EnTramo = 0;
  std::vector<char> Entrada, Salida;
  std::size_t SalidaInicio = 0, SalidaFin = 0;

  qsizetype InicioEsqueleto(std::size_t pieza) const { return pieza == 0 ? 0 : Marcas[pieza - 1]; }
  qsizetype FinEsqueleto(std::size_t pieza) const {
    return pieza < Marcas.size() ? Marcas[pieza] : Esqueleto.size();
  }

  // Reads exactly `cuantos` bytes of the current body at EnTramo into Entrada.
  void LeerCuerpo(std::size_t cuantos) {
    const Cuerpo& c = Cuerpos[Tramo / 2];
    if (Entrada.empty()) {
      Entrada.resize(kEntrada);
      Salida.resize(LargoBase64(kEntrada));
    }
    std::size_t llenos = 0;
    while (llenos < cuantos) {
      const ssize_t n = ::pread(c.Fd, Entrada.data() + llenos, cuantos - llenos,
                                static_cast<off_t>(EnTramo + llenos));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw ErrorEjecucion(kErrorCorreoAdjunto, TextoAdjuntoIlegible(c.Ruta, errno));
      if (n == 0) {
        throw ErrorEjecucion(kErrorCorreoAdjunto,
                             QStringLiteral("El adjunto «%1» ha cambiado de tamaño mientras se "
                                            "enviaba")
                                 .arg(c.Ruta));
      }
      llenos += static_cast<std::size_t>(n);
    }
    EnTramo += cuantos;
  }

  // Encodes the next `cuantos` bytes (a multiple of 57) into `destino`.
  std::size_t CodificarDirecto(char* destino, std::size_t cuantos) {
    LeerCuerpo(cuantos);
    return CodificarBase64(Entrada.data(), cuantos, destino, Fin);
  }

  // Encodes the next block of the current body into Salida.
  void Rellenar() {
    const std::size_t queda = static_cast<std::size_t>(
        std::min<std::uint64_t>(Cuerpos[Tramo / 2].Tamano - EnTramo, kEntrada));
    LeerCuerpo(queda);
    SalidaInicio = 0;
    SalidaFin = CodificarBase64(Entrada.data(), queda, Salida.data(), Fin);
  }

  void Siguiente() {
    ++Tramo;
    EnTramo = 0;
    SalidaInicio = SalidaFin = 0;
    if (Tramo % 2 == 1 && Tramo / 2 >= Cuerpos.size()) Tramo = 2 * Cuerpos.size() + 1;
  }

  bool Terminado() const { return Tramo > 2 * Cuerpos.size(); }
};

LectorMensaje::LectorMensaje(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LectorMensaje::~LectorMensaje() = default;

std::uint64_t LectorMensaje::Tamano() const { return impl_->Total; }

std::size_t LectorMensaje::Leer(char* destino, std::size_t maximo) {
  Impl& l = *impl_;
  std::size_t copiados = 0;
  while (copiados < maximo && !l.Terminado()) {
    if (l.Tramo % 2 == 0) {
      const std::size_t pieza = l.Tramo / 2;
      const qsizetype desde = l.InicioEsqueleto(pieza) + static_cast<qsizetype>(l.EnTramo);
      const std::size_t queda = static_cast<std::size_t>(l.FinEsqueleto(pieza) - desde);
      const std::size_t cuantos = std::min(queda, maximo - copiados);
      std::memcpy(destino + copiados, l.Esqueleto.constData() + desde, cuantos);
      copiados += cuantos;
      l.EnTramo += cuantos;
      if (cuantos == queda) l.Siguiente();
      continue;
    }
    if (l.SalidaInicio == l.SalidaFin) {
      const Impl::Cuerpo& cuerpo = l.Cuerpos[l.Tramo / 2];
      if (l.EnTramo == cuerpo.Tamano) {
        l.Siguiente();
        continue;
      }
      // Whole lines that fit are encoded straight into `destino`.
      const std::size_t lineas = (maximo - copiados) / 78;
      const std::uint64_t quedan = cuerpo.Tamano - l.EnTramo;
      if (lineas > 0 && quedan >= 57) {
        const std::size_t entrada = static_cast<std::size_t>(
            std::min<std::uint64_t>({lineas * 57, quedan / 57 * 57, kEntrada}));
        copiados += l.CodificarDirecto(destino + copiados, entrada);
        continue;
      }
      l.Rellenar();
    }
    const std::size_t cuantos = std::min(l.SalidaFin - l.SalidaInicio, maximo - copiados);
    std::memcpy(destino + copiados, l.Salida.data() + l.SalidaInicio, cuantos);
    copiados += cuantos;
    l.SalidaInicio += cuantos;
  }
  if (l.Terminado()) {
    std::vector<char>().swap(l.Entrada);
    std::vector<char>().swap(l.Salida);
  }
  return copiados;
}

Composicion::Composicion(const MensajeCorreo& mensaje) : impl_(std::make_unique<Impl>()) {
  impl_->Mensaje = mensaje;
  impl_->Fecha.reset(g_date_time_new_now_local());
  const QString direccion = mensaje.De.Direccion;
  const QByteArray dominio = Utf8(direccion.mid(direccion.lastIndexOf(u'@') + 1));
  char* id =
      g_mime_utils_generate_message_id(dominio.isEmpty() ? "localhost" : dominio.constData());
  impl_->MessageId = QString::fromUtf8(id);
  g_free(id);
  QByteArray azar(18, Qt::Uninitialized);
  QRandomGenerator::system()->generate(azar.begin(), azar.end());
  impl_->Frontera = "=-" + azar.toBase64(QByteArray::Base64UrlEncoding);

  const QMimeDatabase tipos;
  for (const Adjunto& adjunto : mensaje.Adjuntos) {
    Impl::AdjuntoAbierto abierto;
    abierto.Ruta = adjunto.Ruta;
    const QString base = adjunto.Ruta.mid(adjunto.Ruta.lastIndexOf(u'/') + 1);
    abierto.Nombre = LimpiarNombreArchivo(adjunto.Nombre, LimpiarNombreArchivo(base, "adjunto"));
    abierto.Archivo = Descriptor(::open(RutaLocal(adjunto.Ruta).constData(), O_RDONLY | O_CLOEXEC));
    if (!abierto.Archivo.Valido()) {
      throw ErrorEjecucion(kErrorCorreoAdjunto, TextoAdjuntoIlegible(adjunto.Ruta, errno));
    }
    struct stat estado {};
    if (::fstat(abierto.Archivo.fd(), &estado) != 0) {
      throw ErrorEjecucion(kErrorCorreoAdjunto, TextoAdjuntoIlegible(adjunto.Ruta, errno));
    }
    if (!S_ISREG(estado.st_mode)) {
      throw ErrorEjecucion(
          kErrorCorreoAdjunto,
          QStringLiteral("El adjunto «%1» no es un archivo normal").arg(adjunto.Ruta));
    }
    abierto.Tamano = static_cast<std::uint64_t>(estado.st_size);
    ::posix_fadvise(abierto.Archivo.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);

    // The recipient's program goes by the name it sees, so the type comes from
    // that name first and from the first bytes second.
    char muestra[4096];
    const ssize_t leidos = ::pread(abierto.Archivo.fd(), muestra, sizeof muestra, 0);
    if (leidos < 0) {
      throw ErrorEjecucion(kErrorCorreoAdjunto, TextoAdjuntoIlegible(adjunto.Ruta, errno));
    }
    QString tipo =
        tipos.mimeTypeForFileNameAndData(abierto.Nombre, QByteArray::fromRawData(muestra, leidos))
            .name();
    if (tipo == u"application/x-zerosize" || !tipo.contains(u'/')) {
      tipo = QStringLiteral("application/octet-stream");
    }
    abierto.Tipo = tipo.section(u'/', 0, 0).toLatin1();
    abierto.Subtipo = tipo.section(u'/', 1).toLatin1();
    impl_->Adjuntos.push_back(std::move(abierto));
  }
}

Composicion::~Composicion() = default;

const QString& Composicion::MessageId() const { return impl_->MessageId; }

std::unique_ptr<LectorMensaje> Composicion::Abrir(FinLinea fin, bool duplicarPuntos) const {
  auto l = std::make_unique<LectorMensaje::Impl>();
  l->Fin = fin;
  l->Esqueleto = impl_->Esqueleto(fin, l->Marcas);
  if (duplicarPuntos) {
    // Every piece of the skeleton starts a line: the first is the message's
    // start, the others follow a body that ends with its line end.
    QByteArray duplicado;
    std::vector<gint64> marcas;
    for (std::size_t pieza = 0; pieza <= l->Marcas.size(); ++pieza) {
      const qsizetype inicio = l->InicioEsqueleto(pieza);
      for (qsizetype i = inicio; i < l->FinEsqueleto(pieza); ++i) {
        if (l->Esqueleto[i] == '.' && (i == inicio || l->Esqueleto[i - 1] == '\n')) {
          duplicado.append('.');
        }
        duplicado.append(l->Esqueleto[i]);
      }
      if (pieza < l->Marcas.size()) marcas.push_back(duplicado.size());
    }
    l->Esqueleto = duplicado;
    l->Marcas = marcas;
  }
  l->Total = static_cast<std::uint64_t>(l->Esqueleto.size());
  for (const Impl::AdjuntoAbierto& a : impl_->Adjuntos) {
    l->Cuerpos.push_back({a.Archivo.fd(), a.Ruta, a.Tamano});
    l->Total += LargoBase64Exacto(a.Tamano, fin);
  }
  return std::unique_ptr<LectorMensaje>(new LectorMensaje(std::move(l)));
}

void Composicion::EscribirEn(Sumidero& destino, FinLinea fin) const {
  CopiarMensaje(*Abrir(fin), destino);
}

void CopiarMensaje(LectorMensaje& lector, Sumidero& destino) {
  // One encoded block at a time, so no block is split across two writes.
  std::vector<char> bloque(LargoBase64(kEntrada));
  while (const std::size_t n = lector.Leer(bloque.data(), bloque.size())) {
    destino.Escribir(bloque.data(), n);
  }
}
