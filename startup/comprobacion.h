#pragma once

#include <QString>
#include <functional>

#include "cliente/configuracion/configuracion_correo.h"

// Where each step of the check writes its one line.
using LineaComprobacion = std::function<void(const QString&)>;

// `cartero --comprobar [perfil]`: checks, without sending anything, what a
// send would need, and says each step in one Spanish line on `linea`
// ("<paso>: <resultado>", "<paso>: FALLO: <descripción>" for a failure, with
// the description the mailer would give):
//
//   perfil       the file `rutaPerfil` (empty: the one the mailer would read)
//                with every check the mailer makes: type, size, owner and
//                permissions, keys, and each value (marca, codificacion, the
//                mail settings, the address book)
//   buzón        maildir: the folder (there or to be created, writable, free
//                space)
//   sendmail     the program (there, executable)
//   servidor     smtp/smtps: every step of the sign-on, then QUIT (ComprobarSesionSmtp)
//   cola         where the queue is, how many messages it and fallidos hold,
//                its permissions
//
// A profile that cannot be used ends the check there. Returns the mailer's
// exit status for the first failure (78 for the profile, 75 for a temporary
// failure, 69 otherwise), kSalidaBien when every step passed.
int ComprobarConfiguracion(const QString& rutaPerfil, const LineaComprobacion& linea);

// The server step: ComprobarSmtp's lines (connection, greeting, EHLO, TLS and
// the certificate, sign-on, QUIT; nothing is sent), then one line with the
// outcome when it succeeds; throws FalloCorreo with the mailer's description
// otherwise.
void ComprobarSesionSmtp(const ConfiguracionCorreo& configuracion, const LineaComprobacion& linea);
