#include "common/pantalla.h"

#include <dlfcn.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace {

QString CarpetaDelPrograma() {
  char ruta[4096];
  const ssize_t largo = ::readlink("/proc/self/exe", ruta, sizeof ruta - 1);
  if (largo <= 0) return {};
  return QFileInfo(QString::fromLocal8Bit(ruta, largo)).absolutePath();
}

void* CargarModulo(QString& motivo) {
  static void* modulo = nullptr;
  static QString error;
  static bool intentado = false;
  if (!intentado) {
    intentado = true;
    QStringList candidatos = {
        CarpetaDelPrograma() + u'/' + QLatin1String(kModuloVentanas),
        QStringLiteral(CARTERO_CARPETA_MODULOS "/") + QLatin1String(kModuloVentanas)};
    for (const QString& candidato : candidatos) {
      if (!QFileInfo::exists(candidato)) continue;
      // RTLD_LOCAL: the module carries its own copy of the common pieces.
      modulo = ::dlopen(QFile::encodeName(candidato).constData(), RTLD_NOW | RTLD_LOCAL);
      if (modulo != nullptr) break;
      error = QStringLiteral("no se puede cargar el módulo de ventanas %1: %2")
                  .arg(candidato, QString::fromLocal8Bit(::dlerror()));
    }
    if (modulo == nullptr && error.isEmpty()) {
      error = QStringLiteral("no está instalado el módulo de ventanas (%1)").arg(candidatos.last());
    }
  }
  if (modulo == nullptr) motivo = error;
  return modulo;
}

QString PantallaDelEntorno() {
  QStringList nombres;
  for (const char* variable : {"WAYLAND_DISPLAY", "DISPLAY"}) {
    const QString valor = qEnvironmentVariable(variable);
    if (!valor.isEmpty()) nombres.append(QLatin1String(variable) + u'=' + valor);
  }
  return nombres.isEmpty() ? QStringLiteral("no hay DISPLAY ni WAYLAND_DISPLAY")
                           : nombres.join(QStringLiteral(", "));
}

}  // namespace

void* BuscarEnModuloVentanas(const char* simbolo, QString& motivo) {
  void* modulo = CargarModulo(motivo);
  if (modulo == nullptr) return nullptr;
  void* direccion = ::dlsym(modulo, simbolo);
  if (direccion == nullptr) {
    motivo = QStringLiteral("el módulo de ventanas no ofrece %1").arg(QLatin1String(simbolo));
  }
  return direccion;
}

std::unique_ptr<Pantalla> AbrirPantalla(int& argc, char** argv, QString& motivo) {
  auto abrir =
      reinterpret_cast<AbrirPantallaFn>(BuscarEnModuloVentanas(kSimboloAbrirPantalla, motivo));
  if (abrir == nullptr) return nullptr;
  std::unique_ptr<Pantalla> pantalla(abrir(&argc, argv));
  if (!pantalla)
    motivo = QStringLiteral("no se puede abrir la pantalla (%1)").arg(PantallaDelEntorno());
  return pantalla;
}
