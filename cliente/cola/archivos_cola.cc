#include "cliente/cola/archivos_cola.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <QList>
#include <cerrno>

#include "common/disco.h"

namespace archivos_cola {

FalloCorreo ErrorCola(const QString& que, const QString& ruta, int error) {
  // A full disk may be freed; anything else needs the operator.
  const ClaseFallo clase =
      error == ENOSPC || error == EDQUOT ? ClaseFallo::Temporal : ClaseFallo::Permanente;
  return FalloCorreo(CausaFallo::Cola,
                     QStringLiteral("No se puede %1 la cola de salida «%2»: %3")
                         .arg(que, ruta, RazonSistema(error)),
                     clase);
}

Descriptor AbrirDirectorio(const QByteArray& ruta) {
  return Descriptor(::open(ruta.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
}

// The names in the directory open as `fd`, "." and ".." left out.
std::vector<QByteArray> Nombres(int fd, int& error) {
  std::vector<QByteArray> nombres;
  error = 0;
  const int copia = ::dup(fd);
  if (copia < 0) {
    error = errno;
    return nombres;
  }
  DIR* directorio = ::fdopendir(copia);
  if (directorio == nullptr) {
    error = errno;
    ::close(copia);
    return nombres;
  }
  ::rewinddir(directorio);
  while (const dirent* entrada = ::readdir(directorio)) {
    const QByteArray nombre(entrada->d_name);
    if (nombre != "." && nombre != "..") nombres.push_back(nombre);
  }
  ::closedir(directorio);
  return nombres;
}

void RemoverCarpeta(SistemaArchivos& sistema, const QByteArray& carpeta) {
  std::vector<QByteArray> archivos;
  sistema.Listar(carpeta, archivos);
  for (const QByteArray& archivo : archivos) sistema.Borrar(carpeta + '/' + archivo);
  sistema.BorrarCarpeta(carpeta);
}

FalloCorreo ErrorPaso(const ResultadoGuardado& resultado, const QString& ruta) {
  if (resultado.Paso != PasoGuardado::SincronizarCarpeta) {
    return ErrorCola(QStringLiteral("escribir en"), ruta, resultado.Error);
  }
  return FalloCorreo(CausaFallo::Cola,
                     QStringLiteral("No se puede escribir en la cola de salida «%1»: %2")
                         .arg(ruta, RazonSistema(resultado.Error)),
                     ClaseFallo::Temporal);
}

std::optional<QByteArray> LeerPequeno(int carpeta, const char* nombre) {
  Descriptor archivo(::openat(carpeta, nombre, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!archivo.Valido()) return std::nullopt;
  QByteArray datos;
  char bufer[4096];
  for (;;) {
    const ssize_t n = ::read(archivo.fd(), bufer, sizeof bufer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return datos;
    datos.append(bufer, n);
    // An envelope is small; a huge one is not ours.
    if (datos.size() > (16 << 20)) return std::nullopt;
  }
}

// The Message-ID header of the kept message in the message folder
// `carpeta`, without angle brackets; empty when it has none or it cannot be
// read.
QString MessageIdGuardado(int carpeta) {
  Descriptor archivo(::openat(carpeta, kMensaje, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!archivo.Valido()) return {};
  QByteArray cabeceras(kCabecerasLeidas, '\0');
  qsizetype leidos = 0;
  while (leidos < cabeceras.size()) {
    const ssize_t n = ::read(archivo.fd(), cabeceras.data() + leidos,
                             static_cast<size_t>(cabeceras.size() - leidos));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    leidos += n;
  }
  cabeceras.truncate(leidos);
  const QList<QByteArray> lineas = cabeceras.split('\n');
  for (qsizetype i = 0; i < lineas.size() && !lineas[i].isEmpty(); ++i) {
    if (!lineas[i].toLower().startsWith("message-id:")) continue;
    QByteArray valor = lineas[i].mid(11);
    // Folded onto the next line, as long identifiers are.
    while (i + 1 < lineas.size() && !lineas[i + 1].isEmpty() &&
           (lineas[i + 1][0] == ' ' || lineas[i + 1][0] == '\t')) {
      valor += lineas[++i];
    }
    valor = valor.trimmed();
    if (valor.startsWith('<') && valor.endsWith('>')) valor = valor.mid(1, valor.size() - 2);
    return QString::fromUtf8(valor);
  }
  return {};
}

}  // namespace archivos_cola
