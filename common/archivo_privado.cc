/*
 * Judges whether a file can be changed by someone other than its user, and loads into memory a
 * file that passes. LeerArchivoPrivado opens the file and hands the open descriptor to
 * ComprobarArchivoPrivado, which gathers owners and modes and leaves the verdict to
 * ProblemaArchivoPrivado. Check and read share that one descriptor, so the bytes returned come
 * from the file that was examined, even if its path is replaced meanwhile. The check must stay
 * ahead of the first read. Refusals leave as ErrorEjecucion with kErrorConfiguracion.
 */
#include "common/archivo_privado.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cerrno>

#include "common/descriptor.h"
#include "common/disco.h"
#include "common/error.h"

namespace {

// Mode 0664 shares the group bit with this mask and is refused; 0644 shares none.
constexpr mode_t kEscrituraAjena = S_IWGRP | S_IWOTH;

// The mask drops the file type bits of st_mode: 0100664 gives "0664", and a sticky folder 041777
// gives "1777".
QString Octal(mode_t modo) { return QString::number(modo & 07777, 8).rightJustified(4, u'0'); }

// Root can change any file whatever its owner, so accepting it gives nobody new access.
bool DuenoAdmitido(uid_t dueno, uid_t usuario) { return dueno == usuario || dueno == 0; }

}  // namespace

QString ProblemaArchivoPrivado(const QString& que, const QString& ruta, const Propiedad& archivo,
                               const QString& rutaCarpeta, const Propiedad& carpeta,
                               uid_t usuario) {
  // Later arg calls act only on the literal added after this prefix, so a "%1" inside `ruta` is
  // not taken for a placeholder.
  const QString inicio = QStringLiteral("No se usa %1 «%2»: ").arg(que, ruta);
  if (!DuenoAdmitido(archivo.Dueno, usuario)) {
    return inicio + QStringLiteral(
                        "pertenece a otro usuario (uid %1) y solo puede ser del "
                        "usuario que ejecuta el programa (uid %2) o de root; haga una "
                        "copia propia y use esa")
                        .arg(archivo.Dueno)
                        .arg(usuario);
  }
  if ((archivo.Modo & kEscrituraAjena) != 0) {
    return inicio + QStringLiteral(
                        "otros usuarios pueden escribir en el archivo (permisos %1); "
                        "corríjalo con «chmod go-w %2»")
                        .arg(Octal(archivo.Modo), ruta);
  }
  // The owner of a folder can rename or remove its entries whatever the file's own mode, sticky
  // bit or not, so this test has no sticky exception.
  if (!DuenoAdmitido(carpeta.Dueno, usuario)) {
    return inicio + QStringLiteral(
                        "su carpeta «%1» pertenece a otro usuario (uid %2), que podría "
                        "sustituir el archivo; guárdelo en una carpeta propia")
                        .arg(rutaCarpeta)
                        .arg(carpeta.Dueno);
  }
  // 1777 passes thanks to the sticky bit; 0777 and 0775 are refused.
  if ((carpeta.Modo & kEscrituraAjena) != 0 && (carpeta.Modo & S_ISVTX) == 0) {
    return inicio + QStringLiteral(
                        "otros usuarios pueden escribir en su carpeta «%1» y sustituir "
                        "el archivo (permisos %2); corríjalo con «chmod go-w %1»")
                        .arg(rutaCarpeta, Octal(carpeta.Modo));
  }
  return {};
}

void ComprobarArchivoPrivado(int descriptor, const QString& ruta, const QString& que) {
  auto fallo = [&](const QString& donde, int error) {
    return ErrorEjecucion(kErrorConfiguracion, QStringLiteral("No se pueden comprobar los permisos "
                                                              "de %1 «%2»: %3")
                                                   .arg(que, donde, RazonSistema(error)));
  };
  struct stat datos {};
  if (::fstat(descriptor, &datos) != 0) throw fallo(ruta, errno);
  const Propiedad archivo{datos.st_uid, datos.st_mode};

  const QFileInfo informacion(ruta);
  QStringList carpetas = {informacion.absolutePath()};
  // For a link /a/perfil leading to /b/perfil, both /a and /b are judged, since replacing either
  // entry changes what is read. The result is empty when the path no longer resolves.
  const QString destino = informacion.canonicalFilePath();
  if (!destino.isEmpty()) {
    const QString carpetaDestino = QFileInfo(destino).absolutePath();
    if (!carpetas.contains(carpetaDestino)) carpetas.append(carpetaDestino);
  }
  for (const QString& carpeta : carpetas) {
    struct stat datosCarpeta {};
    if (::stat(QFile::encodeName(carpeta).constData(), &datosCarpeta) != 0) {
      throw fallo(carpeta, errno);
    }
    const QString problema =
        ProblemaArchivoPrivado(que, ruta, archivo, carpeta,
                               Propiedad{datosCarpeta.st_uid, datosCarpeta.st_mode}, ::geteuid());
    if (!problema.isEmpty()) throw ErrorEjecucion(kErrorConfiguracion, problema);
  }
}

QByteArray LeerArchivoPrivado(const QString& ruta, const QString& que) {
  auto fallo = [&](const QString& razon) {
    return ErrorEjecucion(kErrorConfiguracion,
                          QStringLiteral("No se puede leer %1 «%2»: %3").arg(que, ruta, razon));
  };
  if (ruta.isEmpty()) throw fallo(RazonSistema(ENOENT));
  const AperturaRegular apertura = AbrirArchivoRegular(QFile::encodeName(ruta));
  if (apertura.Error != 0) throw fallo(RazonSistema(apertura.Error));
  // Reached with Error at 0: no system call failed, but the file is of another kind.
  if (apertura.Descriptor < 0) throw fallo(RazonNoRegular(apertura.Tipo));
  const Descriptor archivo(apertura.Descriptor);
  auto demasiado = [&](qint64 tamano) {
    return fallo(QStringLiteral("ocupa %1 bytes y no puede pasar de 1 MiB (%2 bytes)")
                     .arg(tamano)
                     .arg(kTamanoMaximoPrivado));
  };
  // Comes before the buffer is allocated, as its size follows st_size.
  if (apertura.Datos.st_size > kTamanoMaximoPrivado) throw demasiado(apertura.Datos.st_size);
  ComprobarArchivoPrivado(archivo.fd(), ruta, que);
  // Room for one byte more than fstat said tells a file that grew since;
  // it may then grow up to one byte past the bound, which refuses it.
  QByteArray contenido(apertura.Datos.st_size + 1, Qt::Uninitialized);
  qsizetype leidos = 0;
  for (;;) {
    // A full buffer must grow or end the loop here: a read of zero bytes would return 0 and pass
    // for the end of the file. With 10 bytes expected the buffer holds 11; an eleventh byte makes
    // it grow to 1048577, and filling that stops the loop.
    if (leidos == contenido.size()) {
      if (leidos > kTamanoMaximoPrivado) break;
      contenido.resize(kTamanoMaximoPrivado + 1);
    }
    const ssize_t n = ::read(archivo.fd(), contenido.data() + leidos,
                             static_cast<size_t>(contenido.size() - leidos));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw fallo(RazonSistema(errno));
    if (n == 0) break;
    leidos += n;
  }
  if (leidos > kTamanoMaximoPrivado) throw demasiado(leidos);
  // Cuts off the tail that no read filled, which is uninitialized memory.
  contenido.truncate(leidos);
  return contenido;
}
