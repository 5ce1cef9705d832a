#include "common/espacio_carpeta.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

namespace {

QString Espacio(qint64 bytes) {
  constexpr qint64 kMiB = 1024 * 1024;
  if (bytes >= 1024 * kMiB) {
    return QString::number(static_cast<double>(bytes) / (1024.0 * kMiB), 'f', 1)
               .replace(u'.', u',') +
           QStringLiteral(" GiB");
  }
  return QStringLiteral("%1 MiB").arg(bytes / kMiB);
}

}  // namespace

QString CarpetaExistente(QString ruta) {
  while (!QFileInfo(ruta).isDir() && ruta != u"/") ruta = QFileInfo(ruta).absolutePath();
  return ruta;
}

bool SePuedeEscribir(const QString& carpeta) {
  return ::access(QFile::encodeName(carpeta).constData(), W_OK | X_OK) == 0;
}

QString EspacioLibre(const QString& carpeta) {
  struct statvfs datos {};
  if (::statvfs(QFile::encodeName(carpeta).constData(), &datos) != 0) return {};
  return QStringLiteral(", %1 libres")
      .arg(Espacio(static_cast<qint64>(datos.f_bavail) * static_cast<qint64>(datos.f_frsize)));
}
