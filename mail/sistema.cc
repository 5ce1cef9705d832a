#include "mail/sistema.h"

#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

int Descriptor::Cerrar() {
  if (fd_ < 0) return 0;
  // Linux releases the descriptor even when close fails: never retry it.
  const int resultado = ::close(fd_);
  fd_ = -1;
  return resultado == 0 ? 0 : errno;
}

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
    case EMFILE:
    case ENFILE:
      return QStringLiteral("hay demasiados archivos abiertos");
    case EPIPE:
      return QStringLiteral("el otro extremo cerró la tubería");
    case ENOEXEC:
      return QStringLiteral("no es un programa ejecutable");
    default:
      return QString::fromLocal8Bit(std::strerror(error));
  }
}

QByteArray RutaLocal(const QString& ruta) { return QFile::encodeName(ruta); }
