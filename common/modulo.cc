#include "common/modulo.h"

#include <dlfcn.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <map>
#include <mutex>
#include <string>

namespace {

QString CarpetaDelPrograma() {
  char ruta[4096];
  // readlink writes no terminating zero, so the length it returns is what bounds the text below.
  const ssize_t largo = ::readlink("/proc/self/exe", ruta, sizeof ruta - 1);
  if (largo <= 0) return {};
  return QFileInfo(QString::fromLocal8Bit(ruta, largo)).absolutePath();
}

struct Carga {
  void* Modulo = nullptr;
  QString Error;
};

const Carga& CargarModulo(const char* archivo, const QString& descripcion) {
  static std::mutex cerrojo;
  static std::map<std::string, Carga> cargados;
  const std::lock_guard<std::mutex> cerrado(cerrojo);
  const auto [it, nuevo] = cargados.try_emplace(archivo);
  Carga& carga = it->second;
  if (!nuevo) return carga;
  const QStringList candidatos = {
      CarpetaDelPrograma() + u'/' + QLatin1String(archivo),
      QStringLiteral(CARTERO_CARPETA_MODULOS "/") + QLatin1String(archivo)};
  for (const QString& candidato : candidatos) {
    if (!QFileInfo::exists(candidato)) continue;
    // RTLD_LOCAL: the module carries its own copy of the common pieces.
    carga.Modulo = ::dlopen(QFile::encodeName(candidato).constData(), RTLD_NOW | RTLD_LOCAL);
    if (carga.Modulo != nullptr) break;
    carga.Error = QStringLiteral("no se puede cargar %1 %2: %3")
                      .arg(descripcion, candidato, QString::fromLocal8Bit(::dlerror()));
  }
  if (carga.Modulo == nullptr && carga.Error.isEmpty()) {
    carga.Error = QStringLiteral("no está instalado %1 (%2)").arg(descripcion, candidatos.last());
  }
  return carga;
}

}  // namespace

void* BuscarEnModulo(const char* archivo, const char* simbolo, const QString& descripcion,
                     QString& motivo) {
  const Carga& carga = CargarModulo(archivo, descripcion);
  if (carga.Modulo == nullptr) {
    motivo = carga.Error;
    return nullptr;
  }
  void* direccion = ::dlsym(carga.Modulo, simbolo);
  if (direccion == nullptr) {
    motivo = QStringLiteral("%1 no ofrece %2").arg(descripcion, QLatin1String(simbolo));
  }
  return direccion;
}
