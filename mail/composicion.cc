#include "mail/composicion.h"

#include <QMimeDatabase>
#include <QRandomGenerator>

#include <gmime/gmime.h>

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/error.h"
#include "mail/errores_correo.h"
#include "mail/sistema.h"

// GMime reads and writes its streams 4 KiB at a time, and its own file streams
// seek before every call, which defeats stdio buffering. A small stream class
// of our own moves data in 1 MiB system calls instead: one read per MiB of an
// attachment, one write per MiB of output.

namespace {

constexpr std::size_t kBloque = 1 << 20;

// The C++ side of a GMime stream. Never lets an exception reach GMime: a
// failure is kept and reported as -1.
class FlujoNativo {
 public:
  virtual ~FlujoNativo() = default;
  virtual ssize_t Leer(char*, std::size_t) { return -1; }
  virtual ssize_t Escribir(const char*, std::size_t) { return -1; }
  virtual int Vaciar() { return 0; }
  virtual bool Fin() { return true; }
  virtual int Reiniciar() { return -1; }
  virtual gint64 Longitud() { return -1; }
};

// An attachment file read sequentially through a buffer that exists only
// while the file is being read.
class LecturaAdjunto : public FlujoNativo {
 public:
  LecturaAdjunto(int fd, gint64 tamano) : fd_(fd), tamano_(tamano) {}

  ssize_t Leer(char* destino, std::size_t maximo) override {
    if (inicio_ == fin_) {
      if (fin_archivo_) return 0;
      if (bufer_.empty()) bufer_.resize(kBloque);
      ssize_t leidos;
      do {
        leidos = ::read(fd_, bufer_.data(), bufer_.size());
      } while (leidos < 0 && errno == EINTR);
      if (leidos < 0) {
        error_ = errno;
        return -1;
      }
      inicio_ = 0;
      fin_ = static_cast<std::size_t>(leidos);
      if (leidos == 0) {
        fin_archivo_ = true;
        std::vector<char>().swap(bufer_);
        return 0;
      }
    }
    const std::size_t cuantos = std::min(maximo, fin_ - inicio_);
    std::memcpy(destino, bufer_.data() + inicio_, cuantos);
    inicio_ += cuantos;
    return static_cast<ssize_t>(cuantos);
  }
  bool Fin() override { return fin_archivo_ && inicio_ == fin_; }
  int Reiniciar() override {
    if (::lseek(fd_, 0, SEEK_SET) < 0) {
      error_ = errno;
      return -1;
    }
    inicio_ = fin_ = 0;
    fin_archivo_ = false;
    return 0;
  }
  gint64 Longitud() override { return tamano_; }
  int Error() const { return error_; }

 private:
  int fd_;
  gint64 tamano_;
  std::vector<char> bufer_;
  std::size_t inicio_ = 0;
  std::size_t fin_ = 0;
  bool fin_archivo_ = false;
  int error_ = 0;
};

// Collects GMime's small writes into whole blocks for the sink.
class EscrituraSumidero : public FlujoNativo {
 public:
  explicit EscrituraSumidero(Sumidero& destino) : destino_(destino) { bufer_.reserve(kBloque); }

  ssize_t Escribir(const char* datos, std::size_t cuantos) override {
    if (fallo_) return -1;
    if (bufer_.size() + cuantos > kBloque && Vaciar() != 0) return -1;
    if (cuantos >= kBloque) {
      if (!Pasar(datos, cuantos)) return -1;
    } else {
      bufer_.insert(bufer_.end(), datos, datos + cuantos);
    }
    return static_cast<ssize_t>(cuantos);
  }
  int Vaciar() override {
    if (fallo_) return -1;
    if (bufer_.empty()) return 0;
    const bool bien = Pasar(bufer_.data(), bufer_.size());
    bufer_.clear();
    return bien ? 0 : -1;
  }
  bool Fin() override { return false; }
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

// The GObject type that forwards a GMime stream to a FlujoNativo.
extern "C" {
struct CarteroFlujo {
  GMimeStream parent;
  FlujoNativo* nativo;
  gboolean fin;
};
struct CarteroFlujoClass {
  GMimeStreamClass parent_class;
};
}

namespace {

GType cartero_flujo_get_type();

CarteroFlujo* ComoFlujo(GMimeStream* s) { return reinterpret_cast<CarteroFlujo*>(s); }

ssize_t FlujoLeer(GMimeStream* s, char* buf, size_t len) {
  const ssize_t n = ComoFlujo(s)->nativo->Leer(buf, len);
  if (n > 0) s->position += n;
  return n;
}
ssize_t FlujoEscribir(GMimeStream* s, const char* buf, size_t len) {
  const ssize_t n = ComoFlujo(s)->nativo->Escribir(buf, len);
  if (n > 0) s->position += n;
  return n;
}
int FlujoVaciar(GMimeStream* s) { return ComoFlujo(s)->nativo->Vaciar(); }
int FlujoCerrar(GMimeStream*) { return 0; }
gboolean FlujoFin(GMimeStream* s) { return ComoFlujo(s)->nativo->Fin() ? TRUE : FALSE; }
int FlujoReiniciar(GMimeStream* s) {
  const int r = ComoFlujo(s)->nativo->Reiniciar();
  if (r == 0) s->position = 0;
  return r;
}
gint64 FlujoBuscar(GMimeStream* s, gint64 desplazamiento, GMimeSeekWhence desde) {
  // Only rewinding is needed by GMime for our streams.
  if (desplazamiento == 0 && desde == GMIME_STREAM_SEEK_SET) return FlujoReiniciar(s);
  if (desplazamiento == 0 && desde == GMIME_STREAM_SEEK_CUR) return s->position;
  return -1;
}
gint64 FlujoPosicion(GMimeStream* s) { return s->position; }
gint64 FlujoLongitud(GMimeStream* s) { return ComoFlujo(s)->nativo->Longitud(); }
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

// A new stream over `nativo`, which must outlive it.
GMimeStream* NuevoFlujo(FlujoNativo& nativo) {
  auto* flujo = static_cast<CarteroFlujo*>(g_object_new(cartero_flujo_get_type(), nullptr));
  flujo->nativo = &nativo;
  g_mime_stream_construct(&flujo->parent, 0, -1);
  return &flujo->parent;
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
      throw ErrorEjecucion(numeroError_,
                           QStringLiteral("No se puede escribir %1: %2")
                               .arg(descripcion_, RazonSistema(errno)));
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
    gint64 Tamano = 0;
  };

  MensajeCorreo Mensaje;
  std::vector<AdjuntoAbierto> Adjuntos;
  std::unique_ptr<GDateTime, LiberarFecha> Fecha;
  QString MessageId;
  QByteArray Frontera;  // one per message, so that every write is the same
};

Composicion::Composicion(const MensajeCorreo& mensaje) : impl_(std::make_unique<Impl>()) {
  impl_->Mensaje = mensaje;
  impl_->Fecha.reset(g_date_time_new_now_local());
  const QString direccion = mensaje.De.Direccion;
  const QByteArray dominio = Utf8(direccion.mid(direccion.lastIndexOf(u'@') + 1));
  char* id = g_mime_utils_generate_message_id(dominio.isEmpty() ? "localhost" : dominio.constData());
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
    abierto.Tamano = estado.st_size;
    ::posix_fadvise(abierto.Archivo.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);

    // The recipient's program goes by the name it sees, so the type comes from
    // that name first and from the first bytes second.
    char muestra[4096];
    const ssize_t leidos = ::pread(abierto.Archivo.fd(), muestra, sizeof muestra, 0);
    if (leidos < 0) {
      throw ErrorEjecucion(kErrorCorreoAdjunto, TextoAdjuntoIlegible(adjunto.Ruta, errno));
    }
    QString tipo = tipos.mimeTypeForFileNameAndData(
                            abierto.Nombre, QByteArray::fromRawData(muestra, leidos))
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

void Composicion::EscribirEn(Sumidero& destino, FinLinea fin) const {
  const MensajeCorreo& m = impl_->Mensaje;
  // The readers outlive every GMime object that points at them.
  std::vector<std::unique_ptr<LecturaAdjunto>> lecturas;
  PunteroG<GMimeMessage> mensaje(g_mime_message_new(TRUE));

  auto agregar = [&](GMimeAddressType tipo, const Buzon& buzon) {
    const QByteArray nombre = Utf8(LimpiarCabecera(buzon.Nombre).trimmed());
    g_mime_message_add_mailbox(mensaje.get(), tipo, NombreONulo(nombre),
                               Utf8(buzon.Direccion).constData());
  };
  agregar(GMIME_ADDRESS_TYPE_FROM, m.De);
  for (const Buzon& buzon : m.Para) agregar(GMIME_ADDRESS_TYPE_TO, buzon);
  for (const Buzon& buzon : m.Copia) agregar(GMIME_ADDRESS_TYPE_CC, buzon);
  g_mime_message_set_subject(mensaje.get(), Utf8(LimpiarCabecera(m.Asunto)).constData(), "utf-8");
  g_mime_message_set_date(mensaje.get(), impl_->Fecha.get());
  g_mime_message_set_message_id(mensaje.get(), Utf8(impl_->MessageId).constData());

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
  if (impl_->Adjuntos.empty()) {
    g_mime_message_set_mime_part(mensaje.get(), GMIME_OBJECT(nota.get()));
  } else {
    mezcla.reset(g_mime_multipart_new_with_subtype("mixed"));
    g_mime_multipart_set_boundary(mezcla.get(), impl_->Frontera.constData());
    g_mime_multipart_add(mezcla.get(), GMIME_OBJECT(nota.get()));
    for (const Impl::AdjuntoAbierto& adjunto : impl_->Adjuntos) {
      if (::lseek(adjunto.Archivo.fd(), 0, SEEK_SET) < 0) {
        throw ErrorEjecucion(kErrorCorreoAdjunto, TextoAdjuntoIlegible(adjunto.Ruta, errno));
      }
      lecturas.push_back(std::make_unique<LecturaAdjunto>(adjunto.Archivo.fd(), adjunto.Tamano));
      PunteroG<GMimePart> parte(
          g_mime_part_new_with_type(adjunto.Tipo.constData(), adjunto.Subtipo.constData()));
      g_mime_object_set_disposition(GMIME_OBJECT(parte.get()), "attachment");
      g_mime_part_set_filename(parte.get(), Utf8(adjunto.Nombre).constData());
      // GMime would encode a Spanish name in Latin-1; say UTF-8 throughout.
      GMimeObject* objeto = GMIME_OBJECT(parte.get());
      for (GMimeParamList* lista :
           {g_mime_content_disposition_get_parameters(g_mime_object_get_content_disposition(objeto)),
            g_mime_content_type_get_parameters(g_mime_object_get_content_type(objeto))}) {
        for (const char* nombre : {"filename", "name"}) {
          if (GMimeParam* p = g_mime_param_list_get_parameter(lista, nombre)) {
            g_mime_param_set_charset(p, "utf-8");
          }
        }
      }
      PunteroG<GMimeStream> flujo(NuevoFlujo(*lecturas.back()));
      PunteroG<GMimeDataWrapper> contenido(
          g_mime_data_wrapper_new_with_stream(flujo.get(), GMIME_CONTENT_ENCODING_DEFAULT));
      g_mime_part_set_content(parte.get(), contenido.get());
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

  EscrituraSumidero escritura(destino);
  PunteroG<GMimeStream> salida(NuevoFlujo(escritura));
  const ssize_t escritos =
      g_mime_object_write_to_stream(GMIME_OBJECT(mensaje.get()), opciones.get(), salida.get());
  const int vaciado = g_mime_stream_flush(salida.get());
  escritura.Comprobar();
  for (std::size_t i = 0; i < lecturas.size(); ++i) {
    if (lecturas[i]->Error() != 0) {
      throw ErrorEjecucion(kErrorCorreoAdjunto,
                           TextoAdjuntoIlegible(impl_->Adjuntos[i].Ruta, lecturas[i]->Error()));
    }
  }
  if (escritos < 0 || vaciado != 0) {
    throw ErrorEjecucion(kErrorCorreoComposicion,
                         QStringLiteral("No se ha podido componer el mensaje"));
  }
}
