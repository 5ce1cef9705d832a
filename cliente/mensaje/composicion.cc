#include "cliente/mensaje/composicion.h"

#include <fcntl.h>
#include <gmime/gmime.h>
#include <unistd.h>

#include <QMimeDatabase>
#include <QRandomGenerator>
#include <cerrno>
#include <optional>
#include <utility>

#include "cliente/fallo_correo.h"
#include "cliente/mensaje/esqueleto_mime.h"
#include "cliente/mensaje/juego_caracteres.h"
#include "cliente/mensaje/texto_mensaje.h"
#include "common/descriptor.h"
#include "common/directorios.h"
#include "common/disco.h"
#include "common/error.h"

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

// The charset of the text file open as `fd`, from all of its bytes: a reader
// that guesses from the first few shows the rest wrong. Throws
// CausaFallo::Adjunto naming `ruta` when it cannot be read.
QByteArray JuegoDelArchivo(int fd, const QString& ruta) {
  DetectorJuego detector;
  std::vector<char> bloque(1 << 16);
  off_t desde = 0;
  while (!detector.Decidido()) {
    const ssize_t leidos = ::pread(fd, bloque.data(), bloque.size(), desde);
    if (leidos < 0 && errno == EINTR) continue;
    if (leidos < 0) throw FalloCorreo(CausaFallo::Adjunto, TextoAdjuntoIlegible(ruta, errno));
    if (leidos == 0) break;
    detector.Anadir(bloque.data(), static_cast<std::size_t>(leidos));
    desde += leidos;
  }
  return detector.Juego();
}

}  // namespace

struct Composicion::Impl {
  struct AdjuntoAbierto {
    ParteEsqueleto Parte;
    QString Ruta;
    Descriptor Archivo;
    std::uint64_t Tamano = 0;
  };

  MensajeCorreo Mensaje;
  std::vector<AdjuntoAbierto> Adjuntos;
  IdentidadMensaje Identidad;  // one per message, so that every write is the same
  // The last skeleton composed, by line end: a list sent in several
  // transactions reads the message once per transaction, and composing the
  // headers of thousands of recipients each time doubled the CPU of the send.
  mutable std::optional<std::pair<FinLinea, EsqueletoMensaje>> Esqueleto;
};

Composicion::Composicion(const MensajeCorreo& mensaje, const Reloj& reloj)
    : impl_(std::make_unique<Impl>()) {
  impl_->Mensaje = mensaje;
  impl_->Identidad.Fecha = reloj.Segundos();
  const QString direccion = mensaje.De.Direccion;
  const QByteArray dominio = direccion.mid(direccion.lastIndexOf(u'@') + 1).toUtf8();
  char* id =
      g_mime_utils_generate_message_id(dominio.isEmpty() ? "localhost" : dominio.constData());
  impl_->Identidad.MessageId = QString::fromUtf8(id);
  g_free(id);
  QByteArray azar(18, Qt::Uninitialized);
  QRandomGenerator::system()->generate(azar.begin(), azar.end());
  impl_->Identidad.Frontera = "=-" + azar.toBase64(QByteArray::Base64UrlEncoding);

  const QMimeDatabase tipos;
  for (const Adjunto& adjunto : mensaje.Adjuntos) {
    Impl::AdjuntoAbierto abierto;
    abierto.Ruta = adjunto.Ruta;
    const QString base = adjunto.Ruta.mid(adjunto.Ruta.lastIndexOf(u'/') + 1);
    abierto.Parte.Nombre =
        LimpiarNombreArchivo(adjunto.Nombre, LimpiarNombreArchivo(base, "adjunto"));
    // A FIFO with no writer would hold open() forever, and a device or a
    // FIFO has no size to announce: only regular files are read.
    const AperturaRegular apertura = AbrirArchivoRegular(RutaLocal(adjunto.Ruta));
    abierto.Archivo = Descriptor(apertura.Descriptor);
    if (apertura.Error != 0) {
      throw FalloCorreo(CausaFallo::Adjunto, TextoAdjuntoIlegible(adjunto.Ruta, apertura.Error));
    }
    if (!abierto.Archivo.Valido()) {
      throw FalloCorreo(CausaFallo::Adjunto,
                        TextoAdjuntoIlegible(adjunto.Ruta, RazonNoRegular(apertura.Tipo)));
    }
    abierto.Tamano = static_cast<std::uint64_t>(apertura.Datos.st_size);
    ::posix_fadvise(abierto.Archivo.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);

    // The recipient's program goes by the name it sees, so the type comes from
    // that name first and from the first bytes second.
    char muestra[4096];
    const ssize_t leidos = ::pread(abierto.Archivo.fd(), muestra, sizeof muestra, 0);
    if (leidos < 0) {
      throw FalloCorreo(CausaFallo::Adjunto, TextoAdjuntoIlegible(adjunto.Ruta, errno));
    }
    QString tipo = tipos
                       .mimeTypeForFileNameAndData(abierto.Parte.Nombre,
                                                   QByteArray::fromRawData(muestra, leidos))
                       .name();
    if (tipo == u"application/x-zerosize" || !tipo.contains(u'/')) {
      tipo = QStringLiteral("application/octet-stream");
    }
    abierto.Parte.Tipo = tipo.section(u'/', 0, 0).toLatin1();
    abierto.Parte.Subtipo = tipo.section(u'/', 1).toLatin1();
    if (abierto.Parte.Tipo == "text") {
      abierto.Parte.Juego = JuegoDelArchivo(abierto.Archivo.fd(), adjunto.Ruta);
    }
    impl_->Adjuntos.push_back(std::move(abierto));
  }
}

Composicion::~Composicion() = default;

const QString& Composicion::MessageId() const { return impl_->Identidad.MessageId; }

std::unique_ptr<LectorMensaje> Composicion::Abrir(FinLinea fin, bool duplicarPuntos) const {
  std::vector<ParteEsqueleto> partes;
  std::vector<CuerpoAdjunto> cuerpos;
  for (const Impl::AdjuntoAbierto& a : impl_->Adjuntos) {
    partes.push_back(a.Parte);
    cuerpos.push_back({a.Archivo.fd(), a.Ruta, a.Tamano});
  }
  if (!impl_->Esqueleto || impl_->Esqueleto->first != fin) {
    impl_->Esqueleto.emplace(fin, ComponerEsqueleto(impl_->Mensaje, partes, impl_->Identidad, fin));
  }
  return std::make_unique<LectorMensaje>(impl_->Esqueleto->second, std::move(cuerpos), fin,
                                         duplicarPuntos);
}

void Composicion::EscribirEn(Sumidero& destino, FinLinea fin) const {
  CopiarMensaje(*Abrir(fin), destino);
}
