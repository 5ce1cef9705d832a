/*
 * Opens a display through an entry point looked up in the window module. AbrirPantalla takes
 * ownership of what the entry returns; `motivo` comes from the lookup when that fails, and from
 * the environment's display variables when the entry returns null.
 */
#include "common/pantalla.h"

#include <QStringList>

#include "common/modulo.h"

namespace {

QString PantallaDelEntorno() {
  QStringList nombres;
  for (const char* variable : {"WAYLAND_DISPLAY", "DISPLAY"}) {
    const QString valor = qEnvironmentVariable(variable);
    // A variable set to nothing counts as unset.
    if (!valor.isEmpty()) nombres.append(QLatin1String(variable) + u'=' + valor);
  }
  return nombres.isEmpty() ? QStringLiteral("no hay DISPLAY ni WAYLAND_DISPLAY")
                           : nombres.join(QStringLiteral(", "));
}

}  // namespace

void* BuscarEnModuloVentanas(const char* simbolo, QString& motivo) {
  return BuscarEnModulo(kModuloVentanas, simbolo, QStringLiteral("el módulo de ventanas"), motivo);
}

std::unique_ptr<Pantalla> AbrirPantalla(int& argc, char** argv, QString& motivo) {
  auto abrir =
      reinterpret_cast<AbrirPantallaFn>(BuscarEnModuloVentanas(kSimboloAbrirPantalla, motivo));
  // The lookup has already filled `motivo`.
  if (abrir == nullptr) return nullptr;
  std::unique_ptr<Pantalla> pantalla(abrir(&argc, argv));
  if (!pantalla)
    motivo = QStringLiteral("no se puede abrir la pantalla (%1)").arg(PantallaDelEntorno());
  return pantalla;
}
