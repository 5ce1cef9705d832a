#pragma once

#include <QString>

#include "cliente/entrega/transporte.h"

// `cartero --comprobar [perfil]`: checks, without sending anything, what a
// send would need, and says each step in one Spanish line on `linea`
// ("<paso>: <resultado>", "<paso>: FALLO: <descripción>" for a failure, with
// the description the mailer would give):
//
//   perfil       the file `rutaPerfil` (empty: the one the mailer would read)
//                with every check the mailer makes: type, size, owner and
//                permissions, keys, and each value (marca, codificacion, the
//                mail settings, the address book)
//   buzón, sendmail or servidor
//                the transport's own check (ComprobarTransporte), whose
//                failure is said under the step that failed
//   cola         where the queue is, how many messages it and fallidos hold,
//                its permissions
//
// A profile that cannot be used ends the check there. Returns the mailer's
// exit status for the first failure (78 for the profile, 75 for a temporary
// failure, 69 otherwise), kSalidaBien when every step passed.
int ComprobarConfiguracion(const QString& rutaPerfil, const LineaComprobacion& linea);
