#include "mail/componente_correo.h"

#include "common/error.h"

namespace {
// Placeholder until the real component lands: every access fails.
class SinComponente : public VbMail, ControlSesion, ControlMensajes {
 public:
  ControlSesion& MAPISess() override { return *this; }
  ControlMensajes& MAPIMess() override { return *this; }
  ValorDespacho Leer(int) override { throw Falta(); }
  void Escribir(int, const ValorDespacho&) override { throw Falta(); }
  int RecipCount() override { throw Falta(); }
  void RecipIndex(int16_t) override { throw Falta(); }
  void RecipDisplayName(const QString&) override { throw Falta(); }
  void RecipType(int16_t) override { throw Falta(); }
  void Action(int16_t) override { throw Falta(); }

 private:
  static ErrorEjecucion Falta() {
    return ErrorEjecucion(32001, QStringLiteral("El componente de correo no está disponible"));
  }
};
}  // namespace

std::unique_ptr<VbMail> CrearVbMail(const Perfil&) { return std::make_unique<SinComponente>(); }
