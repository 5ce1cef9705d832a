#pragma once

#include <QByteArray>
#include <QString>

#include "cliente/entrega/sesion_smtp.h"

// What `clave_comando` prints: a password, or an OAuth 2.0 access token.
enum class Secreto { Contrasena, Token };

// Runs `orden` with /bin/sh -c and returns the first line of its output,
// without its line end. Throws CausaFallo::Clave when the command cannot run,
// fails, prints nothing or a first line longer than kMaximoCapturado, or
// takes more than `segundos` (then it is killed with all it started, and the
// failure is temporary: the message has no part in it). The description
// names the `secreto` and never holds the command's output, standard error
// included; both outputs are overwritten before this returns.
QByteArray LeerClave(const QString& orden, int segundos, Secreto secreto = Secreto::Contrasena);

// AUTH on an open session with the mechanism the profile names, or PLAIN or
// LOGIN, whichever the server offers. The password or token command runs
// only now, once the server is known to be there and to offer AUTH, and its
// output is overwritten as soon as it has been sent. Returns the mechanism
// used ("PLAIN"). Throws CausaFallo::Autenticacion (the server offers no
// fitting mechanism or refused), CausaFallo::Clave or the session's failures.
QString Autenticar(SesionSmtp& sesion);
