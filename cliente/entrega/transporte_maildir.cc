#include "cliente/entrega/transporte_maildir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>

#include "cliente/entrega/borrado_al_interrumpir.h"
#include "cliente/entrega/sumidero_duradero.h"
#include "cliente/fallo_correo.h"
#include "common/descriptor.h"
#include "common/directorios.h"
#include "common/disco.h"
#include "common/error.h"
#include "common/guardado_duradero.h"
#include "common/espacio_carpeta.h"

namespace {

FalloCorreo ErrorBuzon(const QString& que, const QString& ruta, int error,
                       std::optional<ClaseFallo> clase = std::nullopt) {
  return FalloCorreo(CausaFallo::Buzon,
                     QStringLiteral("No se puede %1 el buzón de salida «%2»: %3")
                         .arg(que, ruta, RazonSistema(error)),
                     clase.value_or(ClaseErrorDisco(error)));
}

// The host part of a Maildir file name, with "/" and ":" escaped as the
// Maildir convention asks.
QByteArray MaquinaParaNombre() {
  QByteArray maquina = QSysInfo::machineHostName().toUtf8();
  if (maquina.isEmpty()) maquina = "localhost";
  maquina.replace("/", "\\057");
  maquina.replace(":", "\\072");
  return maquina;
}

// The Maildir convention: a file left in tmp/ and untouched for 36 hours is
// the remains of a delivery that died (a crash, a power cut), never one still
// being written. Anything else there, and every failure, is left alone: the
// delivery under way does not depend on it.
void LimpiarTemporalesViejos(const QByteArray& tmp, std::int64_t ahora) {
  constexpr time_t kAbandonado = 36 * 60 * 60;
  Descriptor directorio(::open(tmp.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directorio.Valido()) return;
  DIR* lista = ::fdopendir(::dup(directorio.fd()));
  if (lista == nullptr) return;
  const time_t limite = static_cast<time_t>(ahora) - kAbandonado;
  while (const dirent* entrada = ::readdir(lista)) {
    struct stat datos {};
    if (::fstatat(directorio.fd(), entrada->d_name, &datos, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(datos.st_mode)) {
      continue;
    }
    if (std::max(datos.st_mtime, datos.st_atime) < limite) {
      ::unlinkat(directorio.fd(), entrada->d_name, 0);
    }
  }
  ::closedir(lista);
}

}  // namespace

void ComprobarMaildir(const QString& ruta, const LineaComprobacion& linea) {
  const QString paso = QStringLiteral("buzón: ");
  auto fallar = [&](const FalloCorreo& fallo) {
    linea(paso + QStringLiteral("FALLO: ") + fallo.Descripcion());
    throw fallo;
  };
  const QFileInfo info(ruta);
  if (info.exists() && !info.isDir()) {
    fallar(FalloCorreo(CausaFallo::Buzon,
                       QStringLiteral("«%1» existe y no es una carpeta").arg(ruta)));
  }
  // IniciarSesion creates what is missing: the nearest folder that exists
  // must take it.
  const QString existente = info.exists() ? ruta : CarpetaExistente(ruta);
  if (!SePuedeEscribir(existente)) {
    fallar(FalloCorreo(
        CausaFallo::Buzon,
        QStringLiteral("No se puede escribir en «%1»: %2").arg(existente, RazonSistema(errno))));
  }
  if (info.exists()) {
    linea(paso + QStringLiteral("«%1» existe y admite mensajes%2").arg(ruta, EspacioLibre(ruta)));
  } else {
    linea(paso + QStringLiteral("«%1» no existe todavía; se creará en el primer envío%2")
                     .arg(ruta, EspacioLibre(existente)));
  }
}

void TransporteMaildir::IniciarSesion() {
  const QByteArray base = RutaLocal(ruta_);
  for (const char* sub : {"", "/tmp", "/new", "/cur"}) {
    if (const int error = CrearDirectorios(base + sub); error != 0) {
      throw ErrorBuzon(QStringLiteral("crear"), ruta_ + QString::fromLatin1(sub), error);
    }
  }
  if (::access((base + "/tmp").constData(), W_OK | X_OK) != 0 ||
      ::access((base + "/new").constData(), W_OK | X_OK) != 0) {
    throw ErrorBuzon(QStringLiteral("escribir en"), ruta_, errno);
  }
}

void TransporteMaildir::Entregar(const MensajeCompuesto& mensaje) {
  const QByteArray base = RutaLocal(ruta_);
  const std::int64_t ahora = reloj_->Microsegundos();
  const QByteArray maquina = MaquinaParaNombre();
  LimpiarTemporalesViejos(base + "/tmp", ahora / 1000000);

  // A delivery stopped by SIGTERM, SIGINT or SIGHUP leaves nothing in tmp/.
  BorradoAlInterrumpir borrado;
  Descriptor archivo;
  QByteArray nombre;
  for (int intento = 0; intento < 100 && !archivo.Valido(); ++intento) {
    nombre = QByteArray::number(static_cast<qlonglong>(ahora / 1000000)) + ".M" +
             QByteArray::number(static_cast<qlonglong>(ahora % 1000000)) + "P" +
             QByteArray::number(::getpid()) + "Q" + QByteArray::number(++contador_) + "." + maquina;
    archivo = Descriptor(borrado.CrearArmado(base + "/tmp/" + nombre,
                                             O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!archivo.Valido() && errno != EEXIST) {
      throw ErrorBuzon(QStringLiteral("escribir en"), ruta_, errno);
    }
  }
  if (!archivo.Valido()) throw ErrorBuzon(QStringLiteral("escribir en"), ruta_, EEXIST);

  const QByteArray temporal = base + "/tmp/" + nombre;
  const QByteArray definitivo = base + "/new/" + nombre;
  // link() fails rather than replace a message already in new/; a new/
  // entry that cannot be made durable is removed again, so that a failure
  // said is never a message delivered too.
  ResultadoGuardado resultado;
  try {
    resultado = EscribirDuradero(
        *sistema_, temporal,
        [&](EscritorDuradero& escritor) {
          SumideroDuradero destino(escritor);
          CopiarMensaje(*mensaje.Abrir(FinLinea::Lf, false), destino);
        },
        archivo);
  } catch (...) {
    sistema_->Borrar(temporal);
    throw;
  }
  if (resultado.Bien()) resultado = SincronizarYCerrar(*sistema_, archivo);
  if (resultado.Bien()) {
    resultado = PublicarDuradero(*sistema_, temporal, definitivo, Publicacion::Enlazar);
  }
  sistema_->Borrar(temporal);
  if (!resultado.Bien()) {
    // Nothing was delivered: a later attempt may well succeed.
    throw ErrorBuzon(QStringLiteral("escribir en"), ruta_, resultado.Error,
                     resultado.Paso == PasoGuardado::SincronizarCarpeta
                         ? ClaseFallo::Temporal
                         : ClaseErrorDisco(resultado.Error));
  }
  constancia_ = QFile::decodeName(definitivo);
}
