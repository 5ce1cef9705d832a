#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "cliente/configuracion/configuracion_correo.h"
#include "cliente/entrega/transporte.h"

// The SMTP client (with OpenSSL, which it alone needs) lives in a module
// loaded the first time SMTP is used, so that delivering into the Maildir
// outbox or through sendmail does not load TLS at start-up.
inline constexpr char kModuloSmtp[] = "cartero-smtp.so";

// The module's entries (cliente/entrega/modulo_smtp.cc).
using CrearTransporteSmtpFn = Transporte* (*)(const ConfiguracionCorreo* configuracion);
inline constexpr char kSimboloCrearTransporteSmtp[] = "cartero_crear_transporte_smtp";
using ComprobarSmtpFn = void (*)(const ConfiguracionCorreo* configuracion,
                                 const std::function<void(const QString&)>* linea);
inline constexpr char kSimboloComprobarSmtp[] = "cartero_comprobar_smtp";

// A TransporteSmtp made by the module. Throws FalloCorreo
// CausaFallo::Configuracion when the module is not installed or cannot be
// loaded.
std::unique_ptr<Transporte> CrearTransporteSmtp(const ConfiguracionCorreo& configuracion);
