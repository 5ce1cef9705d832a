#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <ctime>

#include "cliente/cola/archivos_cola.h"
#include "cliente/cola/cola.h"
#include "cliente/cola/progreso_destinatarios.h"
#include "cliente/fallo_correo.h"
#include "cliente/mensaje/lector_guardado.h"
#include "cliente/mensaje/sumidero.h"
#include "common/disco.h"
#include "common/error.h"

using namespace archivos_cola;

MensajeCompuesto ColaSalida::Reclamo::Mensaje() const {
  MensajeCompuesto mensaje;
  mensaje.Remitente = sobre_->Remitente;
  const int directorio = directorio_.fd();
  mensaje.Destinatarios = Pendientes(sobre_->Destinatarios, EntregadosEn(directorio));
  const QString carpeta = cola_->Ruta(carpeta_) + u'/' + id_;
  mensaje.AlEntregar = [directorio, carpeta](const QStringList& entregados) {
    AnotarEntregados(directorio, carpeta, entregados);
  };
  const QString ruta = carpeta + u'/' + QLatin1String(kMensaje);
  mensaje.Abrir = [directorio, ruta](FinLinea fin, bool duplicarPuntos) {
    Descriptor archivo(::openat(directorio, kMensaje, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!archivo.Valido()) {
      throw FalloCorreo(CausaFallo::Cola,
                        QStringLiteral("No se puede leer el mensaje guardado «%1»: %2")
                            .arg(ruta, RazonSistema(errno)));
    }
    return std::unique_ptr<LectorMensaje>(
        std::make_unique<LectorGuardado>(std::move(archivo), ruta, fin, duplicarPuntos));
  };
  return mensaje;
}

QStringList ColaSalida::Reclamo::Entregados() const { return EntregadosEn(directorio_.fd()); }

void ColaSalida::Reclamo::EscribirSobreNuevo(const SobreGuardado& sobre) {
  const QString ruta = cola_->Ruta(carpeta_);
  try {
    EscribirBytes(directorio_.fd(), kSobreNuevo, ruta, EscribirSobre(sobre));
    if (::renameat(directorio_.fd(), kSobreNuevo, directorio_.fd(), kSobre) != 0) {
      throw ErrorCola(QStringLiteral("escribir en"), ruta, errno);
    }
  } catch (...) {
    // The message stays as it was: its old envelope, no stray new one.
    ::unlinkat(directorio_.fd(), kSobreNuevo, 0);
    throw;
  }
  sobre_ = sobre;
  if (::fsync(directorio_.fd()) != 0) throw ErrorCola(QStringLiteral("escribir en"), ruta, errno);
}

QString ColaSalida::Reclamo::MessageId() const {
  return cola_->aviso_ ? MessageIdGuardado(directorio_.fd()) : QString();
}

void ColaSalida::Reclamo::Avisar(SucesoCola::Tipo que, const QString& descripcion,
                                 const QString& messageId, const QString& respuesta) const {
  if (!cola_->aviso_) return;
  SucesoCola suceso{que, id_, messageId, {}, {}, descripcion, respuesta};
  if (sobre_) {
    suceso.Remitente = sobre_->Remitente;
    suceso.Destinatarios = sobre_->Destinatarios;
  }
  cola_->aviso_(suceso);
}

void ColaSalida::Reclamo::AnotarFallo(const QString& fallo, std::int64_t ahora) {
  if (sobre_) {
    SobreGuardado sobre = *sobre_;
    sobre.Intentos.push_back({ahora, fallo});
    EscribirSobreNuevo(sobre);
  }
  Avisar(SucesoCola::Tipo::Reintento, fallo, MessageId());
}

void ColaSalida::Reclamo::Mover(Carpeta destino) {
  const QString origen = cola_->Ruta(carpeta_);
  const QString ruta = cola_->Ruta(destino);
  const QByteArray base = RutaLocal(ruta);
  if (const int error = CrearDirectorios(base); error != 0) {
    throw ErrorCola(QStringLiteral("crear"), ruta, error);
  }
  // The two folders are side by side, so on one file system as a rule.
  if (::rename(RutaLocal(origen + u'/' + id_).constData(),
               (base + '/' + id_.toLatin1()).constData()) != 0) {
    throw ErrorCola(QStringLiteral("escribir en"), ruta, errno);
  }
  SincronizarDirectorio(base);
  SincronizarDirectorio(RutaLocal(origen));
  carpeta_ = destino;
}

void ColaSalida::Reclamo::Quitar() {
  const QString ruta = cola_->Ruta(carpeta_);
  const QByteArray base = RutaLocal(ruta);
  Descriptor padre = AbrirDirectorio(base);
  if (!padre.Valido()) throw ErrorCola(QStringLiteral("escribir en"), ruta, errno);
  // Renamed first, so that a removal cut short never leaves a message with
  // its bytes gone and its envelope still there.
  const QByteArray borrado = kBorrado + id_.toLatin1();
  if (::renameat(padre.fd(), id_.toLatin1().constData(), padre.fd(), borrado.constData()) != 0) {
    throw ErrorCola(QStringLiteral("escribir en"), ruta, errno);
  }
  ::fsync(padre.fd());
  RemoverCarpeta(padre.fd(), borrado);
}

void ColaSalida::Reclamo::Entregado(const QString& respuesta) {
  const QString messageId = MessageId();
  Quitar();
  Avisar(SucesoCola::Tipo::Entregado, QString(), messageId, respuesta);
}

void ColaSalida::Reclamo::PasarAFallidos(const QString& fallo, std::int64_t ahora, bool caducado) {
  if (sobre_) {
    SobreGuardado sobre = *sobre_;
    sobre.Intentos.push_back({ahora, fallo});
    EscribirSobreNuevo(sobre);
  }
  Mover(Carpeta::Fallidos);
  Avisar(caducado ? SucesoCola::Tipo::Caducado : SucesoCola::Tipo::Fallido, fallo, MessageId());
}

void ColaSalida::Reclamo::Devolver(std::int64_t ahora) {
  if (sobre_) {
    SobreGuardado sobre = *sobre_;
    // Strictly after its last attempt, which then counts no more for when
    // the next one is due (ProximoIntento).
    sobre.Encolado = ahora;
    for (const IntentoEntrega& intento : sobre.Intentos) {
      sobre.Encolado = std::max(sobre.Encolado, intento.Momento + 1);
    }
    EscribirSobreNuevo(sobre);
  }
  Mover(Carpeta::Cola);
  Avisar(SucesoCola::Tipo::Devuelto, QString(), MessageId());
}

void ColaSalida::Reclamo::Borrar() {
  const QString messageId = MessageId();
  Quitar();
  Avisar(SucesoCola::Tipo::Borrado, QString(), messageId);
}
