#include "cliente/cola/progreso_destinatarios.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSet>
#include <algorithm>
#include <cerrno>

#include "cliente/cola/archivos_cola.h"
#include "common/descriptor.h"
#include "common/paso_duradero.h"

namespace {

constexpr char kClave[] = "entregado ";
// A box that names two thousand addresses helps nobody; the queue keeps the
// whole list.
constexpr qsizetype kNombradosEnNota = 10;

}  // namespace

QByteArray EscribirEntregados(const QStringList& entregados) {
  QByteArray texto;
  for (const QString& d : entregados) texto += kClave + d.toUtf8() + '\n';
  return texto;
}

QStringList LeerEntregados(const QByteArray& texto) {
  QStringList entregados;
  QSet<QString> vistos;
  const QList<QByteArray> lineas = texto.split('\n');
  // The last piece follows the last line end: empty, or a line cut short.
  for (qsizetype i = 0; i + 1 < lineas.size(); ++i) {
    if (!lineas[i].startsWith(kClave)) continue;
    const QString direccion = QString::fromUtf8(lineas[i].mid(sizeof kClave - 1));
    if (direccion.isEmpty() || vistos.contains(direccion)) continue;
    vistos.insert(direccion);
    entregados.append(direccion);
  }
  return entregados;
}

QStringList Pendientes(const QStringList& destinatarios, const QStringList& entregados) {
  if (entregados.isEmpty()) return destinatarios;
  const QSet<QString> tienen(entregados.begin(), entregados.end());
  QStringList pendientes;
  for (const QString& d : destinatarios) {
    if (!tienen.contains(d)) pendientes.append(d);
  }
  return pendientes;
}

QStringList EntregadosEn(int carpeta) {
  const auto texto = archivos_cola::LeerPequeno(carpeta, kArchivoEntregados);
  return texto ? LeerEntregados(*texto) : QStringList();
}

void AnotarEntregados(int carpeta, const QString& ruta, const QStringList& entregados) {
  if (entregados.isEmpty()) return;
  const QString escribir = QStringLiteral("escribir en");
  Descriptor archivo(::openat(carpeta, kArchivoEntregados,
                              O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!archivo.Valido()) throw archivos_cola::ErrorCola(escribir, ruta, errno);
  const QByteArray texto = EscribirEntregados(entregados);
  qsizetype escritos = 0;
  while (escritos < texto.size()) {
    const ssize_t n = ::write(archivo.fd(), texto.constData() + escritos,
                              static_cast<size_t>(texto.size() - escritos));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw archivos_cola::ErrorCola(escribir, ruta, errno);
    escritos += n;
  }
  // The folder's entry too: the file may be new.
  if (::fsync(archivo.fd()) != 0 || ::fsync(carpeta) != 0) {
    throw archivos_cola::ErrorCola(escribir, ruta, errno);
  }
  PasoDuradero("entregados-anotados");
}

QString NotaEntregaParcial(qsizetype entregados, qsizetype total, const QStringList& pendientes) {
  if (entregados == 0) return {};
  QStringList nombrados = pendientes.first(std::min(kNombradosEnNota, pendientes.size()));
  QString lista = nombrados.join(QStringLiteral(", "));
  if (pendientes.size() > nombrados.size()) {
    lista += QStringLiteral(" y %1 más").arg(pendientes.size() - nombrados.size());
  }
  return QStringLiteral(" (ya lo tienen %1 de %2 destinatarios; les falta a: %3)")
      .arg(entregados)
      .arg(total)
      .arg(lista);
}
