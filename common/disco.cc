#include "common/disco.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "common/error.h"

namespace {

// A missing directory in the path is worth telling apart from a missing
// file; open() says ENOENT for both.
constexpr int kFaltaDirectorio = -1;

ErrorEjecucion ErrorConCausa(int numero, const QString& ruta, const char* accion,
                             const QString& causa) {
  return ErrorEjecucion(
      numero,
      QStringLiteral("No se puede %1 «%2»: %3").arg(QString::fromUtf8(accion), ruta, causa));
}

ErrorEjecucion ErrorDeSistema(int codigo, const QString& ruta, const char* accion) {
  const QString causa = codigo == kFaltaDirectorio
                            ? QStringLiteral("falta un directorio de la ruta")
                            : RazonSistema(codigo);
  int numero = kErrorAccesoRuta;
  switch (codigo) {
    case ENOENT:
      numero = kErrorArchivoNoEncontrado;
      break;
    case ENOTDIR:
    case kFaltaDirectorio:
      numero = kErrorRutaNoEncontrada;
      break;
    case EACCES:
    case EPERM:
    case EROFS:
      numero = kErrorPermisoDenegado;
      break;
    case ENOSPC:
    case EDQUOT:
      numero = kErrorDiscoLleno;
      break;
    case EIO:
      numero = kErrorEntradaSalida;
      break;
    case EMFILE:
    case ENFILE:
      numero = kErrorDemasiadosArchivos;
      break;
    default:
      break;
  }
  return ErrorConCausa(numero, ruta, accion, causa);
}

void ComprobarNombre(const QString& ruta, const char* accion) {
  if (ruta.isEmpty()) {
    throw ErrorEjecucion(
        kErrorAccesoRuta,
        QStringLiteral("No se puede %1 un archivo sin nombre").arg(QString::fromUtf8(accion)));
  }
}

[[noreturn]] void FalloApertura(int codigo, const QString& ruta, const char* accion) {
  if (codigo == ENOENT && !QFileInfo(QFileInfo(ruta).absolutePath()).isDir()) {
    codigo = kFaltaDirectorio;
  }
  throw ErrorDeSistema(codigo, ruta, accion);
}

int AbrirDescriptor(const QString& ruta, int banderas, const char* accion) {
  ComprobarNombre(ruta, accion);
  const QByteArray nativa = QFile::encodeName(ruta);
  int descriptor;
  do {
    descriptor = ::open(nativa.constData(), banderas | O_CLOEXEC, 0666);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) FalloApertura(errno, ruta, accion);
  return descriptor;
}

class LecturaPosix : public FlujoLectura {
 public:
  LecturaPosix(int descriptor, QString ruta) : descriptor_(descriptor), ruta_(std::move(ruta)) {}
  ~LecturaPosix() override { ::close(descriptor_); }
  LecturaPosix(const LecturaPosix&) = delete;
  LecturaPosix& operator=(const LecturaPosix&) = delete;

  qsizetype Leer(char* destino, qsizetype maximo) override {
    for (;;) {
      const ssize_t leidos = ::read(descriptor_, destino, static_cast<size_t>(maximo));
      if (leidos >= 0) return leidos;
      if (errno != EINTR) throw ErrorDeSistema(errno, ruta_, "leer");
    }
  }

 private:
  int descriptor_;
  QString ruta_;
};

class EscrituraPosix : public FlujoEscritura {
 public:
  EscrituraPosix(int descriptor, QString ruta) : descriptor_(descriptor), ruta_(std::move(ruta)) {}
  ~EscrituraPosix() override {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  EscrituraPosix(const EscrituraPosix&) = delete;
  EscrituraPosix& operator=(const EscrituraPosix&) = delete;

  void Escribir(const char* datos, qsizetype cuantos) override {
    while (cuantos > 0) {
      const ssize_t escritos = ::write(descriptor_, datos, static_cast<size_t>(cuantos));
      if (escritos < 0) {
        if (errno == EINTR) continue;
        throw ErrorDeSistema(errno, ruta_, "escribir en");
      }
      datos += escritos;
      cuantos -= escritos;
    }
  }

  void Cerrar() override {
    const int descriptor = descriptor_;
    descriptor_ = -1;
    if (descriptor >= 0 && ::close(descriptor) != 0 && errno != EINTR) {
      throw ErrorDeSistema(errno, ruta_, "cerrar");
    }
  }

 private:
  int descriptor_;
  QString ruta_;
};

}  // namespace

QString RazonSistema(int error) {
  switch (error) {
    case ENOENT:
      return QStringLiteral("no existe");
    case EACCES:
    case EPERM:
      return QStringLiteral("permiso denegado");
    case EISDIR:
      return QStringLiteral("es un directorio");
    case ENOTDIR:
      return QStringLiteral("una parte de la ruta no es un directorio");
    case ENOSPC:
      return QStringLiteral("no queda espacio en el disco");
    case EDQUOT:
      return QStringLiteral("se ha agotado la cuota de disco");
    case EROFS:
      return QStringLiteral("el sistema de archivos es de solo lectura");
    case EIO:
      return QStringLiteral("error de E/S en el dispositivo");
    case ENAMETOOLONG:
      return QStringLiteral("el nombre es demasiado largo");
    case ELOOP:
      return QStringLiteral("hay demasiados enlaces simbólicos");
    case EMFILE:
    case ENFILE:
      return QStringLiteral("hay demasiados archivos abiertos");
    case EPIPE:
      return QStringLiteral("el otro extremo cerró la tubería");
    case ENXIO:
      return QStringLiteral("es un socket o un dispositivo que no existe");
    case ENOEXEC:
      return QStringLiteral("no es un programa ejecutable");
    default:
      return QStringLiteral("error del sistema %1 (%2)")
          .arg(error)
          .arg(QString::fromLocal8Bit(std::strerror(error)));
  }
}

AperturaRegular AbrirArchivoRegular(const QByteArray& rutaLocal) {
  AperturaRegular apertura;
  int descriptor;
  do {
    descriptor = ::open(rutaLocal.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    apertura.Error = errno;
    return apertura;
  }
  if (::fstat(descriptor, &apertura.Datos) != 0) {
    apertura.Error = errno;
  } else if (!S_ISREG(apertura.Datos.st_mode)) {
    apertura.Tipo = apertura.Datos.st_mode & S_IFMT;
  } else if (const int banderas = ::fcntl(descriptor, F_GETFL);
             banderas < 0 || ::fcntl(descriptor, F_SETFL, banderas & ~O_NONBLOCK) != 0) {
    apertura.Error = errno;
  } else {
    apertura.Descriptor = descriptor;
    return apertura;
  }
  ::close(descriptor);
  return apertura;
}

QString RazonNoRegular(mode_t tipo) {
  switch (tipo & S_IFMT) {
    case S_IFDIR:
      return QStringLiteral("es un directorio");
    case S_IFIFO:
      return QStringLiteral("es una tubería con nombre (FIFO), no un archivo normal");
    case S_IFCHR:
      return QStringLiteral("es un dispositivo de caracteres, no un archivo normal");
    case S_IFBLK:
      return QStringLiteral("es un dispositivo de bloques, no un archivo normal");
    case S_IFSOCK:
      return QStringLiteral("es un socket, no un archivo normal");
    default:
      return QStringLiteral("no es un archivo normal");
  }
}

std::unique_ptr<FlujoLectura> DiscoReal::AbrirLectura(const QString& ruta) {
  constexpr char kAccion[] = "abrir para lectura";
  ComprobarNombre(ruta, kAccion);
  const AperturaRegular apertura = AbrirArchivoRegular(QFile::encodeName(ruta));
  if (apertura.Error != 0) FalloApertura(apertura.Error, ruta, kAccion);
  if (apertura.Descriptor < 0) {
    throw ErrorConCausa(kErrorAccesoRuta, ruta, kAccion, RazonNoRegular(apertura.Tipo));
  }
  return std::make_unique<LecturaPosix>(apertura.Descriptor, ruta);
}

std::unique_ptr<FlujoEscritura> DiscoReal::AbrirEscritura(const QString& ruta, bool anexar) {
  const int banderas = O_WRONLY | O_CREAT | (anexar ? O_APPEND : O_TRUNC);
  return std::make_unique<EscrituraPosix>(AbrirDescriptor(ruta, banderas, "abrir para escritura"),
                                          ruta);
}

QString DiscoReal::Identidad(const QString& ruta) {
  struct stat datos;
  if (!ruta.isEmpty() && ::stat(QFile::encodeName(ruta).constData(), &datos) == 0) {
    return QStringLiteral("%1:%2").arg(datos.st_dev).arg(datos.st_ino);
  }
  return QDir::cleanPath(QFileInfo(ruta).absoluteFilePath());
}
