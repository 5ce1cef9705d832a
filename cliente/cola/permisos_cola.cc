#include "cliente/cola/permisos_cola.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/disco.h"

namespace {

// The mask drops the file type bits: 040755 becomes 0755, printed as "755" and padded to "0755".
QString Octal(mode_t modo) { return QString::number(modo & 07777, 8).rightJustified(4, u'0'); }

}  // namespace

QString ProblemaPropiedadMensaje(int carpeta) {
  const uid_t usuario = ::geteuid();
  struct stat estado {};
  if (::fstat(carpeta, &estado) != 0) return RazonSistema(errno);
  auto ajeno = [usuario](const struct stat& e) {
    return e.st_uid != usuario || (e.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  };
  if (ajeno(estado)) {
    return QStringLiteral(
               "La carpeta del mensaje es de otro usuario (uid %1) o la pueden "
               "cambiar otros (permisos %2): no se envía")
        .arg(estado.st_uid)
        .arg(Octal(estado.st_mode));
  }
  for (const char* nombre : {"mensaje", "sobre", "entregados"}) {
    if (::fstatat(carpeta, nombre, &estado, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(estado.st_mode) || ajeno(estado)) {
      return QStringLiteral(
                 "El archivo «%1» del mensaje no es un archivo propio que solo su "
                 "usuario pueda cambiar (uid %2, permisos %3): no se envía")
          .arg(QLatin1String(nombre))
          .arg(estado.st_uid)
          .arg(Octal(estado.st_mode));
    }
  }
  return {};
}

QString ProblemaCarpetaCola(const QString& que, const QString& ruta, uid_t dueno, mode_t modo,
                            uid_t usuario, const QString& nombreUsuario) {
  // Followed, a link would let whoever can change it choose where the
  // user's messages are written and read.
  if (S_ISLNK(modo)) {
    return QStringLiteral(
               "No se usa la carpeta de %1 «%2»: es un enlace simbólico y debe ser una "
               "carpeta solo del usuario que envía; corríjalo con «rm %2» y «mkdir -m 700 %2»")
        .arg(que, ruta);
  }
  if (dueno != usuario) {
    return QStringLiteral(
               "No se usa la carpeta de %1 «%2»: pertenece a otro usuario (uid %3) y "
               "debe ser solo del usuario que envía (uid %4); corríjalo con "
               "«chown %5 %2» y «chmod 700 %2»")
        .arg(que, ruta)
        .arg(dueno)
        .arg(usuario)
        .arg(nombreUsuario);
  }
  if ((modo & 077) != 0) {
    return QStringLiteral(
               "No se usa la carpeta de %1 «%2»: otros usuarios pueden usarla "
               "(permisos %3) y debe ser solo suya; corríjalo con «chmod 700 %2»")
        .arg(que, ruta, Octal(modo));
  }
  return {};
}
