/*
 * Makes and syncs directories through POSIX calls and reports a failure as a returned errno value
 * instead of an exception.
 */
#include "common/directorios.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>

#include "common/descriptor.h"

QByteArray RutaLocal(const QString& ruta) { return QFile::encodeName(ruta); }

int CrearDirectorios(const QByteArray& ruta) {
  // The search starts at 1 to skip the root slash: "/a/b" makes "/a" here and "/a/b" after the
  // loop.
  for (qsizetype barra = ruta.indexOf('/', 1); barra != -1; barra = ruta.indexOf('/', barra + 1)) {
    if (::mkdir(ruta.left(barra).constData(), 0700) != 0 && errno != EEXIST) return errno;
  }
  if (::mkdir(ruta.constData(), 0700) != 0 && errno != EEXIST) return errno;
  // EEXIST is also what mkdir() says of a plain file, so stat() has to tell whether the last name
  // is a directory.
  struct stat estado {};
  if (::stat(ruta.constData(), &estado) != 0) return errno;
  return S_ISDIR(estado.st_mode) ? 0 : ENOTDIR;
}

int SincronizarDirectorio(const QByteArray& ruta) {
  Descriptor directorio(::open(ruta.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directorio.Valido()) return errno;
  return ::fsync(directorio.fd()) == 0 ? 0 : errno;
}
