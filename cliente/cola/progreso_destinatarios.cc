#include "cliente/cola/progreso_destinatarios.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSet>
#include <algorithm>
#include <cerrno>

#include "cliente/cola/archivos_cola.h"
#include "common/descriptor.h"
#include "common/directorios.h"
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

namespace {

// Whether the file open as `archivo` is empty or ends with a line end: a
// line that a kill or a full disk cut short must not swallow the first
// line appended after it.
bool TerminaEnLinea(int archivo) {
  struct stat estado {};
  if (::fstat(archivo, &estado) != 0 || estado.st_size == 0) return true;
  char ultimo = 0;
  return ::pread(archivo, &ultimo, 1, estado.st_size - 1) == 1 && ultimo == '\n';
}

}  // namespace

void AnotarEntregados(SistemaArchivos& sistema, const QString& carpeta,
                      const QStringList& entregados) {
  if (entregados.isEmpty()) return;
  const QByteArray ruta = RutaLocal(carpeta);
  Descriptor archivo;
  int error = sistema.Abrir(ruta + '/' + kArchivoEntregados,
                            O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW, 0600, archivo);
  if (error == 0) {
    QByteArray texto = EscribirEntregados(entregados);
    if (!TerminaEnLinea(archivo.fd())) texto.prepend('\n');
    error = sistema.Escribir(archivo.fd(), texto.constData(), texto.size());
  }
  if (error == 0) error = sistema.SincronizarArchivo(archivo.fd());
  if (error == 0) error = sistema.Cerrar(archivo);
  // The folder's entry too: the file may be new.
  if (error == 0) error = sistema.SincronizarCarpeta(ruta);
  if (error != 0) throw archivos_cola::ErrorCola(QStringLiteral("escribir en"), carpeta, error);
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
