// The entries of cartero-smtp.so, the module that holds the SMTP client and
// with it OpenSSL. Only these two symbols leave the module; what they throw
// (FalloCorreo) is caught by the program that loaded it.

#include "cliente/entrega/carga_smtp.h"
#include "cliente/entrega/comprobacion_smtp.h"
#include "cliente/entrega/transporte_smtp.h"

extern "C" __attribute__((visibility("default"))) Transporte* cartero_crear_transporte_smtp(
    const ConfiguracionCorreo* configuracion) {
  return new TransporteSmtp(*configuracion);
}

extern "C" __attribute__((visibility("default"))) void cartero_comprobar_smtp(
    const ConfiguracionCorreo* configuracion, const std::function<void(const QString&)>* linea) {
  RealizarComprobacionSmtp(*configuracion, *linea);
}

// Both entries are looked up by name; the checks keep their types and the
// loader's in step.
static_assert(std::is_same_v<decltype(&cartero_crear_transporte_smtp), CrearTransporteSmtpFn>);
static_assert(std::is_same_v<decltype(&cartero_comprobar_smtp), ComprobarSmtpFn>);
