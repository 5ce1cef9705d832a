#pragma once

#include <QString>
#include <functional>

#include "cliente/configuracion/configuracion_correo.h"

// Checks the SMTP server of `configuracion` the way the mailer signs on, and
// says QUIT; sends no message. Reports one Spanish line per step through
// `linea`, as it happens:
//
//   Conexión: smtp://mx.example.org:587 en 192.0.2.7:587
//   Saludo: 220 mx.example.org ESMTP
//   EHLO: PIPELINING, SIZE 10240000, STARTTLS, ...
//   TLS: TLSv1.3, TLS_AES_256_GCM_SHA384
//   Certificado: sujeto CN=mx.example.org
//   Certificado: emisor C=US, O=Let's Encrypt, CN=R3
//   Certificado: caduca el 2027-03-01 12:00:00 UTC
//   Certificado: verificado
//   EHLO: PIPELINING, SIZE 10240000, AUTH PLAIN LOGIN, ...
//   Autenticación: PLAIN aceptada para «ana»
//   QUIT: 221 2.0.0 Bye
//
// `clave_comando` runs only once the server offered AUTH. A failure is said
// under the step that failed, with the description the mailer would give,
// followed by the reply to the QUIT said after it when the server was still
// there:
//
//   Autenticación: FALLO: El servidor smtp://... rechazó el usuario «ana» ...
//   QUIT: 221 2.0.0 Bye
//
// and then thrown as that FalloCorreo, for the caller's exit status. Runs
// in the SMTP module (carga_smtp.h), which it loads; when the module is
// missing, says "servidor: FALLO: ..." and throws CausaFallo::Configuracion.
void ComprobarSmtp(const ConfiguracionCorreo& configuracion,
                   const std::function<void(const QString&)>& linea);

// The same, in the code that holds the SMTP client: the module's entry.
void RealizarComprobacionSmtp(const ConfiguracionCorreo& configuracion,
                              const std::function<void(const QString&)>& linea);
