/*
 * Opens, reads, writes and replaces files through POSIX descriptors, turning a failed call into an
 * ErrorEjecucion built from errno and the path. DiscoReal opens a descriptor and hands it to a
 * stream object, which owns it from then on. A replacement starts in CrearTemporal, is filled with
 * Escribir and ends in Publicar, which syncs the data, links a name if there is none, renames it
 * over the target and syncs the folder, in that order. Reads, writes and fsyncs interrupted by a
 * signal are repeated, and errno must be read before a later call can change it.
 */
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

int AbrirDescriptor(const QString& ruta, int banderas, const char* accion) {
  ComprobarNombre(ruta, accion);
  const QByteArray nativa = QFile::encodeName(ruta);
  int descriptor;
  do {
    // The mode counts only when O_CREAT makes the file, and the process's umask then removes bits
    // from it: 0666 under umask 022 gives 0644.
    descriptor = ::open(nativa.constData(), banderas | O_CLOEXEC, 0666);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) FalloApertura(errno, ruta, accion);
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

// Writes all of `datos`, however many calls it takes; `ruta` names the file
// in the failure.
void EscribirDescriptor(int descriptor, const char* datos, qsizetype cuantos, const QString& ruta) {
  // write() may take fewer bytes than asked, so the pointer and the count advance by what it
  // accepted. When 10 bytes are given and 4 are taken, the next call gets the remaining 6. A count
  // of 0 makes no call.
  while (cuantos > 0) {
    const ssize_t escritos = ::write(descriptor, datos, static_cast<size_t>(cuantos));
    if (escritos < 0) {
      // EINTR means that nothing was written by this call, so the same range can be sent again
      // without duplicating bytes.
      if (errno == EINTR) continue;
      throw ErrorDeSistema(errno, ruta, "escribir en");
    }
    datos += escritos;
    cuantos -= escritos;
  }
}

void SincronizarDescriptor(int descriptor, const QString& ruta) {
  while (::fsync(descriptor) != 0) {
    if (errno != EINTR) throw ErrorDeSistema(errno, ruta, "escribir en");
  }
}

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
  EscrituraPosix(int descriptor, QString ruta) : descriptor_(descriptor), ruta_(std::move(ruta)) {}
  ~EscrituraPosix() override {
    // Covers a stream dropped without Cerrar, for instance while an exception unwinds. A close()
    // failure is lost here, so a caller that needs to know of it calls Cerrar.
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  EscrituraPosix(const EscrituraPosix&) = delete;
  EscrituraPosix& operator=(const EscrituraPosix&) = delete;

  void Escribir(const char* datos, qsizetype cuantos) override {
    EscribirDescriptor(descriptor_, datos, cuantos, ruta_);
    arranque_.Tras(descriptor_, cuantos);
  }

  void Sincronizar() override { SincronizarDescriptor(descriptor_, ruta_); }

  // Escribir keeps no buffer of its own, so fstat() already counts the bytes it has written.
  qint64 Tamano() override {
    struct stat datos;
    if (::fstat(descriptor_, &datos) != 0) throw ErrorDeSistema(errno, ruta_, "escribir en");
    return datos.st_size;
  }

  void Truncar(qint64 tamano) override {
    // In a file opened for appending, the next write lands at the new end, since O_APPEND looks up
    // the end on each write.
    while (::ftruncate(descriptor_, tamano) != 0) {
      if (errno != EINTR) throw ErrorDeSistema(errno, ruta_, "escribir en");
    }
  }

  void Cerrar() override {
    const int descriptor = descriptor_;
    // Forgotten before close() so that the destructor does not close the number again, even when
    // this throws. A second Cerrar finds -1 and does nothing.
    descriptor_ = -1;
    // Linux releases the descriptor even when close() reports EINTR, so the call is neither
    // repeated nor treated as a failure.
    if (descriptor >= 0 && ::close(descriptor) != 0 && errno != EINTR) {
      throw ErrorDeSistema(errno, ruta_, "cerrar");
    }
  }

 private:
  int descriptor_;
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

// fsync() of the folder that holds `ruta`; false when it fails.
bool SincronizarCarpetaDe(const QString& ruta) {
  const int carpeta =
      ::open(QFile::encodeName(QFileInfo(ruta).path()).constData(), O_RDONLY | O_CLOEXEC);
  if (carpeta < 0) return false;
  int resultado;
  do {
    resultado = ::fsync(carpeta);
  } while (resultado != 0 && errno == EINTR);
  // close() may overwrite errno, and SincronizarCarpeta builds its error from the value that
  // fsync() left.
  const int error = errno;
  ::close(carpeta);
  errno = error;
  return resultado == 0;
}

// Holds a file that is not yet in its final place. nombre_ decides the cleanup: when empty,
// closing the descriptor is enough for the system to discard an unnamed file; otherwise the
// destructor must also unlink the name.
class TemporalPosix : public ArchivoTemporal {
 public:
  // `nombre` is empty for an unnamed file.
  TemporalPosix(int descriptor, QString ruta, QByteArray nombre)
      : descriptor_(descriptor), ruta_(std::move(ruta)), nombre_(std::move(nombre)) {}
  ~TemporalPosix() override {
    ::close(descriptor_);
    if (!nombre_.isEmpty()) ::unlink(nombre_.constData());
  }
  TemporalPosix(const TemporalPosix&) = delete;
  TemporalPosix& operator=(const TemporalPosix&) = delete;

  void Escribir(const char* datos, qsizetype cuantos) override {
    // Cleared before writing, because a write that fails half-way may still have changed the file.
    sincronizado_ = false;
    EscribirDescriptor(descriptor_, datos, cuantos, ruta_);
    arranque_.Tras(descriptor_, cuantos);
  }

  qsizetype Leer(char* destino, qsizetype maximo) override {
    for (;;) {
      // Reads at its own offset, leido_, so that reading back does not move the position where
      // Escribir goes on writing.
      const ssize_t leidos = ::pread(descriptor_, destino, static_cast<size_t>(maximo), leido_);
      if (leidos >= 0) {
        leido_ += leidos;
        return leidos;
      }
      if (errno != EINTR) throw ErrorDeSistema(errno, ruta_, "leer");
    }
  }

  void Sincronizar() override {
    SincronizarDescriptor(descriptor_, ruta_);
    // Reached only when fsync() succeeded; after a failure the flag stays false and Publicar syncs
    // again.
    sincronizado_ = true;
  }

  void Publicar(const QString& ruta) override {
    // A second fsync with nothing new to write still waits on the file
    // system's journal: milliseconds of the pass's end.
    if (!sincronizado_) SincronizarDescriptor(descriptor_, ruta);
    const QByteArray destino = QFile::encodeName(ruta);
    // The file takes the place of the old one, permissions included.
    struct stat anterior;
    // The mask drops the file type bits: a mode of 0100640 is applied as 0640. When nothing exists
    // at the target, the temporary keeps the mode it was created with.
    if (::stat(destino.constData(), &anterior) == 0) {
      ::fchmod(descriptor_, anterior.st_mode & 07777);
    }
    // rename() is the one step that swaps a file for another, and it takes
    // names: an unnamed file gets one beside its path first.
    while (nombre_.isEmpty()) {
      const QByteArray nombre = NombreTemporal(ruta);
      const QByteArray propio = "/proc/self/fd/" + QByteArray::number(descriptor_);
      // The /proc entry is a link to the open file, and AT_SYMLINK_FOLLOW makes linkat() name that
      // file rather than the link.
      if (::linkat(AT_FDCWD, propio.constData(), AT_FDCWD, nombre.constData(), AT_SYMLINK_FOLLOW) ==
          0) {
        // Ends the loop and also tells the destructor to remove this name if the rename below
        // fails. If the name was taken (EEXIST), nombre_ stays empty and the next round tries
        // another.
        nombre_ = nombre;
      } else if (errno != EEXIST) {
        throw ErrorDeSistema(errno, ruta, "reemplazar");
      }
    }
    if (::rename(nombre_.constData(), destino.constData()) != 0) {
      throw ErrorDeSistema(errno, ruta, "reemplazar");
    }
    // The file now belongs to the target path. Clearing the name leaves the destructor with only
    // the descriptor to close.
    nombre_.clear();
    // The new name is made durable too. It is in place already, so a failure
    // here changes nothing that a caller could undo, and is not reported.
    SincronizarCarpetaDe(ruta);
  }

 private:
  int descriptor_;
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
  // O_APPEND sends each write to the current end of the file, even if another process has made it
  // longer; O_TRUNC empties the file as soon as it is opened.
  const int banderas = O_WRONLY | O_CREAT | (anexar ? O_APPEND : O_TRUNC);
  return std::make_unique<EscrituraPosix>(AbrirDescriptor(ruta, banderas, "abrir para escritura"),
                                          ruta);
}

std::unique_ptr<ArchivoTemporal> DiscoReal::CrearTemporal(const QString& ruta) {
  if (ruta.isEmpty()) {
    throw ErrorEjecucion(kErrorAccesoRuta,
                         QStringLiteral("No se puede abrir para escritura un archivo sin nombre"));
  }
  const QByteArray carpeta = QFile::encodeName(QFileInfo(ruta).path());
  // An unnamed file needs /proc to be given a name later.
  if (::access("/proc/self/fd", X_OK) == 0) {
    int descriptor;
    do {
      // O_TMPFILE takes the folder, not a file name. O_EXCL is left out because with it linkat()
      // could not give the file a name later.
      descriptor = ::open(carpeta.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor >= 0) return std::make_unique<TemporalPosix>(descriptor, ruta, QByteArray());
    // The file system, or the kernel, has no unnamed files.
    if (errno != EOPNOTSUPP && errno != EISDIR) {
      // The path opened is the folder itself, so ENOENT means that the folder is missing.
      throw ErrorDeSistema(errno == ENOENT ? kFaltaDirectorio : errno, ruta,
                           "abrir para escritura");
    }
  }
  for (;;) {
    const QByteArray nombre = NombreTemporal(ruta);
    // O_EXCL makes open() fail if the name exists, so another file is never opened by chance; the
    // loop then draws a new name.
    const int descriptor = ::open(nombre.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor >= 0) return std::make_unique<TemporalPosix>(descriptor, ruta, nombre);
    if (errno == EEXIST || errno == EINTR) continue;
    throw ErrorDeSistema(errno == ENOENT ? kFaltaDirectorio : errno, ruta, "abrir para escritura");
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
  if (::unlink(QFile::encodeName(ruta).constData()) == 0) return true;
  // unlink() also gives ENOENT when a folder of the path is missing, so that case returns false
  // too.
  if (errno == ENOENT) return false;
  throw ErrorDeSistema(errno, ruta, "borrar");
}

void DiscoReal::SincronizarCarpeta(const QString& ruta) {
  if (!SincronizarCarpetaDe(ruta)) {
    throw ErrorDeSistema(errno, QFileInfo(ruta).path(), "escribir en");
  }
}
