#include "cliente/entrega/carga_smtp.h"

#include "cliente/entrega/comprobacion_smtp.h"
#include "cliente/fallo_correo.h"
#include "common/modulo.h"

namespace {

void* Buscar(const char* simbolo) {
  QString motivo;
  void* direccion =
      BuscarEnModulo(kModuloSmtp, simbolo, QStringLiteral("el módulo de SMTP"), motivo);
  if (direccion == nullptr) {
    throw FalloCorreo(CausaFallo::Configuracion,
                      QStringLiteral("No se puede usar SMTP: %1").arg(motivo));
  }
  return direccion;
}

}  // namespace

std::unique_ptr<Transporte> CrearTransporteSmtp(const ConfiguracionCorreo& configuracion) {
  // The compiler cannot check this cast: the pointer type must match the module's function
  // exactly.
  auto crear = reinterpret_cast<CrearTransporteSmtpFn>(Buscar(kSimboloCrearTransporteSmtp));
  return std::unique_ptr<Transporte>(crear(&configuracion));
}

void ComprobarSmtp(const ConfiguracionCorreo& configuracion,
                   const std::function<void(const QString&)>& linea) {
  ComprobarSmtpFn comprobar = nullptr;
  try {
    comprobar = reinterpret_cast<ComprobarSmtpFn>(Buscar(kSimboloComprobarSmtp));
  } catch (const FalloCorreo& fallo) {
    // No step of the conversation began: the check itself is missing.
    linea(QStringLiteral("servidor: FALLO: ") + fallo.Descripcion());
    throw;
  }
  comprobar(&configuracion, &linea);
}
