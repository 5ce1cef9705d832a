#include "common/disco.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>

#include "common/error.h"
#include "common/guardado_duradero.h"

namespace {

// A missing directory in the path is worth telling apart from a missing
// file; open() says ENOENT for both.
constexpr int kFaltaDirectorio = -1;

ErrorEjecucion ErrorConCausa(int numero, const QString& ruta, const char* accion,
                             const QString& causa) {
  // The three-argument arg() fills all the places in one pass, so a path that itself contains "%3"
  // is kept as text.
  return ErrorEjecucion(
      numero,
      QStringLiteral("No se puede %1 «%2»: %3").arg(QString::fromUtf8(accion), ruta, causa));
}

// Sorts errno values into the program's error numbers: EDQUOT gives 61 like ENOSPC, while a code
// not listed, such as ELOOP, keeps the starting 75. kFaltaDirectorio can share the switch because
// errno values are positive and it is -1.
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

// Takes the errno value as an argument because the QFileInfo query may change errno itself. For
// "/a/b/c.txt", ENOENT becomes error 76 when "/a/b" is not a directory and stays 53 when it is.
[[noreturn]] void FalloApertura(int codigo, const QString& ruta, const char* accion) {
  if (codigo == ENOENT && !QFileInfo(QFileInfo(ruta).absolutePath()).isDir()) {
    codigo = kFaltaDirectorio;
  }
  throw ErrorDeSistema(codigo, ruta, accion);
}

Descriptor AbrirDescriptor(SistemaArchivos& sistema, const QString& ruta, int banderas,
                           const char* accion) {
  ComprobarNombre(ruta, accion);
  Descriptor descriptor;
  if (const int error = sistema.Abrir(QFile::encodeName(ruta), banderas, 0666, descriptor);
      error != 0) {
    FalloApertura(error, ruta, accion);
  }
  return descriptor;
}

// Bytes written between two starts of write-back.
constexpr qsizetype kTramoEscritura = qsizetype{4} << 20;

// Starts the write-back of what a file has been given every
// kTramoEscritura bytes, without waiting for it, as databases do with
// "bytes per sync": the disk works while the program goes on writing, and the
// fsync at the end finds little left to do.
class ArranqueEscritura {
 public:
  // Counts bytes since the last start, not the position in the file. Writes of 3 MiB and 2 MiB add
  // up to 5 MiB, which starts a write-back and sets the count to 0; the extra 1 MiB is not carried
  // over, as the whole file has been covered.
  void Tras(int descriptor, qsizetype escritos) {
    pendientes_ += escritos;
    if (pendientes_ < kTramoEscritura) return;
    pendientes_ = 0;
    // Only a hint: a kernel or file system without it leaves the work to
    // the fsync, as before.
    ::sync_file_range(descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
  }

 private:
  qsizetype pendientes_ = 0;
};

// Owns the descriptor and closes it on destruction. Copying is disabled because two copies would
// close the same number twice, and by then it might belong to another file.
class LecturaPosix : public FlujoLectura {
 public:
  LecturaPosix(int descriptor, QString ruta) : descriptor_(descriptor), ruta_(std::move(ruta)) {}
  ~LecturaPosix() override { ::close(descriptor_); }
  LecturaPosix(const LecturaPosix&) = delete;
  LecturaPosix& operator=(const LecturaPosix&) = delete;

  qsizetype Leer(char* destino, qsizetype maximo) override {
    for (;;) {
      const ssize_t leidos = ::read(descriptor_, destino, static_cast<size_t>(maximo));
      // A short count is passed on as it is; the caller has to go on reading until it gets 0.
      if (leidos >= 0) return leidos;
      if (errno != EINTR) throw ErrorDeSistema(errno, ruta_, "leer");
    }
  }

  // pread() takes its own offset and leaves the descriptor's position alone, which is why calls to
  // this can be mixed with Leer. Unlike Leer, it returns a failure instead of throwing it.
  qsizetype LeerDesde(qint64 desde, char* destino, qsizetype maximo) override {
    for (;;) {
      const ssize_t leidos = ::pread(descriptor_, destino, static_cast<size_t>(maximo), desde);
      if (leidos >= 0) return leidos;
      if (errno != EINTR) return -1;
    }
  }

 private:
  int descriptor_;
  QString ruta_;
};

class EscrituraPosix : public FlujoEscritura {
 public:
  EscrituraPosix(SistemaArchivos& sistema, Descriptor descriptor, QString ruta)
      : sistema_(sistema), descriptor_(std::move(descriptor)), ruta_(std::move(ruta)) {}

  void Escribir(const char* datos, qsizetype cuantos) override {
    if (const int error = sistema_.Escribir(descriptor_.fd(), datos, cuantos); error != 0) {
      throw ErrorDeSistema(error, ruta_, "escribir en");
    }
    arranque_.Tras(descriptor_.fd(), cuantos);
  }

  void Sincronizar() override {
    if (const int error = sistema_.SincronizarArchivo(descriptor_.fd()); error != 0) {
      throw ErrorDeSistema(error, ruta_, "escribir en");
    }
  }

  qint64 Tamano() override {
    struct stat datos;
    if (::fstat(descriptor_.fd(), &datos) != 0) throw ErrorDeSistema(errno, ruta_, "escribir en");
    return datos.st_size;
  }

  void Truncar(qint64 tamano) override {
    while (::ftruncate(descriptor_.fd(), tamano) != 0) {
      if (errno != EINTR) throw ErrorDeSistema(errno, ruta_, "escribir en");
    }
  }

  void Cerrar() override {
    if (!descriptor_.Valido()) return;
    if (const int error = sistema_.Cerrar(descriptor_); error != 0 && error != EINTR) {
      throw ErrorDeSistema(error, ruta_, "cerrar");
    }
  }

 private:
  SistemaArchivos& sistema_;
  Descriptor descriptor_;
  QString ruta_;
  ArranqueEscritura arranque_;
};

// "dir/.name.x7Kq2b" for "dir/name": hidden, and told apart from the file
// itself and from other temporaries by its random end.
QByteArray NombreTemporal(const QString& ruta) {
  static constexpr char kLetras[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  QString azar;
  for (int i = 0; i < 8; ++i) {
    // sizeof counts the terminating zero, 63 in all, so the bound is 62 and the index runs from 0
    // to 61.
    azar += QLatin1Char(kLetras[QRandomGenerator::global()->bounded(int{sizeof kLetras} - 1)]);
  }
  const QFileInfo info(ruta);
  // path() is "." for a bare name, so "datos.txt" gives "./.datos.txt." plus the eight random
  // characters. Staying in the same folder matters because rename() cannot cross file systems.
  return QFile::encodeName(info.path() + QStringLiteral("/.") + info.fileName() + u'.' + azar);
}

// The temporary of the list cleaner's outputs. Its steps are those of every
// durable hand-over (see common/guardado_duradero.h), taken one by one
// because the pass writes it as it goes and the journal of the files it
// appends to must be written between the fsync and the rename.
class TemporalPosix : public ArchivoTemporal {
 public:
  // `nombre` is empty for an unnamed file.
  TemporalPosix(SistemaArchivos& sistema, Descriptor descriptor, QString ruta, QByteArray nombre)
      : sistema_(sistema),
        descriptor_(std::move(descriptor)),
        ruta_(std::move(ruta)),
        nombre_(std::move(nombre)) {}
  ~TemporalPosix() override {
    descriptor_ = Descriptor();
    if (!nombre_.isEmpty()) sistema_.Borrar(nombre_);
  }
  TemporalPosix(const TemporalPosix&) = delete;
  TemporalPosix& operator=(const TemporalPosix&) = delete;

  void Escribir(const char* datos, qsizetype cuantos) override {
    sincronizado_ = false;
    if (const int error = sistema_.Escribir(descriptor_.fd(), datos, cuantos); error != 0) {
      throw ErrorDeSistema(error, ruta_, "escribir en");
    }
    arranque_.Tras(descriptor_.fd(), cuantos);
  }

  qsizetype Leer(char* destino, qsizetype maximo) override {
    for (;;) {
      const ssize_t leidos =
          ::pread(descriptor_.fd(), destino, static_cast<size_t>(maximo), leido_);
      if (leidos >= 0) {
        leido_ += leidos;
        return leidos;
      }
      if (errno != EINTR) throw ErrorDeSistema(errno, ruta_, "leer");
    }
  }

  void Sincronizar() override {
    if (const int error = sistema_.SincronizarArchivo(descriptor_.fd()); error != 0) {
      throw ErrorDeSistema(error, ruta_, "escribir en");
    }
    sincronizado_ = true;
  }

  void Publicar(const QString& ruta) override {
    // A second fsync with nothing new to write still waits on the file
    // system's journal: milliseconds of the pass's end.
    if (!sincronizado_) {
      if (const int error = sistema_.SincronizarArchivo(descriptor_.fd()); error != 0) {
        throw ErrorDeSistema(error, ruta, "escribir en");
      }
    }
    const QByteArray destino = QFile::encodeName(ruta);
    // The file takes the place of the old one, permissions included.
    struct stat anterior;
    if (::stat(destino.constData(), &anterior) == 0) {
      ::fchmod(descriptor_.fd(), anterior.st_mode & 07777);
    }
    // rename() is the one step that swaps a file for another, and it takes
    // names: an unnamed file gets one beside its path first.
    while (nombre_.isEmpty()) {
      const QByteArray nombre = NombreTemporal(ruta);
      const QByteArray propio = "/proc/self/fd/" + QByteArray::number(descriptor_.fd());
      if (::linkat(AT_FDCWD, propio.constData(), AT_FDCWD, nombre.constData(), AT_SYMLINK_FOLLOW) ==
          0) {
        nombre_ = nombre;
      } else if (errno != EEXIST) {
        throw ErrorDeSistema(errno, ruta, "reemplazar");
      }
    }
    // A failed close may be the first news of a failed write.
    if (const int error = sistema_.Cerrar(descriptor_); error != 0 && error != EINTR) {
      throw ErrorDeSistema(error, ruta, "escribir en");
    }
    const ResultadoGuardado hecho =
        PublicarDuradero(sistema_, nombre_, destino, Publicacion::Reemplazar);
    if (hecho.Bien() || hecho.Paso == PasoGuardado::SincronizarCarpeta) nombre_.clear();
    // Until the folder is synced the new name may not survive a power cut:
    // that is a failure too, although the new file is in place already.
    if (!hecho.Bien()) throw ErrorDeSistema(hecho.Error, ruta, "reemplazar");
  }

 private:
  SistemaArchivos& sistema_;
  Descriptor descriptor_;
  QString ruta_;
  QByteArray nombre_;  // empty while the file has no name
  off_t leido_ = 0;
  bool sincronizado_ = false;  // durable as written so far
  ArranqueEscritura arranque_;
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
      // Codes without a phrase keep their number, so they can still be identified; the text from
      // strerror() follows the process's locale.
      return QStringLiteral("error del sistema %1 (%2)")
          .arg(error)
          .arg(QString::fromLocal8Bit(std::strerror(error)));
  }
}

AperturaRegular AbrirArchivoRegular(const QByteArray& rutaLocal) {
  AperturaRegular apertura;
  int descriptor;
  do {
    // O_NONBLOCK keeps open() from waiting for the other end of a FIFO, and O_NOCTTY stops a
    // terminal from becoming the process's controlling one.
    descriptor = ::open(rutaLocal.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    apertura.Error = errno;
    return apertura;
  }
  // Asks about the open descriptor and not the path, so the answer is about the very file that
  // will be read even if the path is replaced meanwhile.
  if (::fstat(descriptor, &apertura.Datos) != 0) {
    apertura.Error = errno;
  } else if (!S_ISREG(apertura.Datos.st_mode)) {
    // Error stays 0 and Descriptor stays -1; that pair tells the caller that the calls worked but
    // the file is of another kind.
    apertura.Tipo = apertura.Datos.st_mode & S_IFMT;
  } else if (const int banderas = ::fcntl(descriptor, F_GETFL);
             banderas < 0 || ::fcntl(descriptor, F_SETFL, banderas & ~O_NONBLOCK) != 0) {
    apertura.Error = errno;
  } else {
    // O_NONBLOCK has been removed by now. Returning here skips the close() below, which serves the
    // other outcomes, and passes the descriptor to the caller.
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
  // Error has to be looked at first: Descriptor is -1 in both kinds of failure, but Tipo is set
  // only when no call failed.
  if (apertura.Error != 0) FalloApertura(apertura.Error, ruta, kAccion);
  if (apertura.Descriptor < 0) {
    throw ErrorConCausa(kErrorAccesoRuta, ruta, kAccion, RazonNoRegular(apertura.Tipo));
  }
  return std::make_unique<LecturaPosix>(apertura.Descriptor, ruta);
}

std::unique_ptr<FlujoEscritura> DiscoReal::AbrirEscritura(const QString& ruta, bool anexar) {
  const int banderas = O_WRONLY | O_CREAT | (anexar ? O_APPEND : O_TRUNC);
  return std::make_unique<EscrituraPosix>(
      sistema_, AbrirDescriptor(sistema_, ruta, banderas, "abrir para escritura"), ruta);
}

std::unique_ptr<ArchivoTemporal> DiscoReal::CrearTemporal(const QString& ruta) {
  if (ruta.isEmpty()) {
    throw ErrorEjecucion(kErrorAccesoRuta,
                         QStringLiteral("No se puede abrir para escritura un archivo sin nombre"));
  }
  const QByteArray carpeta = QFile::encodeName(QFileInfo(ruta).path());
  Descriptor descriptor;
  // An unnamed file needs /proc to be given a name later.
  if (::access("/proc/self/fd", X_OK) == 0) {
    const int error = sistema_.Abrir(carpeta, O_TMPFILE | O_RDWR, 0666, descriptor);
    if (error == 0) {
      return std::make_unique<TemporalPosix>(sistema_, std::move(descriptor), ruta, QByteArray());
    }
    // The file system, or the kernel, has no unnamed files.
    if (error != EOPNOTSUPP && error != EISDIR) {
      throw ErrorDeSistema(error == ENOENT ? kFaltaDirectorio : error, ruta,
                           "abrir para escritura");
    }
  }
  for (;;) {
    const QByteArray nombre = NombreTemporal(ruta);
    const int error = sistema_.Abrir(nombre, O_RDWR | O_CREAT | O_EXCL, 0666, descriptor);
    if (error == 0) {
      return std::make_unique<TemporalPosix>(sistema_, std::move(descriptor), ruta, nombre);
    }
    if (error == EEXIST) continue;
    throw ErrorDeSistema(error == ENOENT ? kFaltaDirectorio : error, ruta, "abrir para escritura");
  }
}

// Device and inode numbers identify the file, so hard links and symbolic links to it give the same
// key, such as "2049:131". When stat() fails, the key is the absolute path with "." and ".."
// resolved as text, so a path's key changes once its file is created.
QString DiscoReal::Identidad(const QString& ruta) {
  struct stat datos;
  if (!ruta.isEmpty() && ::stat(QFile::encodeName(ruta).constData(), &datos) == 0) {
    return QStringLiteral("%1:%2").arg(datos.st_dev).arg(datos.st_ino);
  }
  return QDir::cleanPath(QFileInfo(ruta).absoluteFilePath());
}

bool DiscoReal::Borrar(const QString& ruta) {
  const int error = sistema_.Borrar(QFile::encodeName(ruta));
  if (error == 0) return true;
  if (error == ENOENT) return false;
  throw ErrorDeSistema(error, ruta, "borrar");
}

void DiscoReal::SincronizarCarpeta(const QString& ruta) {
  const QString carpeta = QFileInfo(ruta).path();
  if (const int error = sistema_.SincronizarCarpeta(QFile::encodeName(carpeta)); error != 0) {
    throw ErrorDeSistema(error, carpeta, "escribir en");
  }
}
