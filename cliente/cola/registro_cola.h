#pragma once

#include <QString>

#include "cliente/cola/cola.h"

// The log line of an event of the outbox queue, in the same form as the
// mailer's (LineaRegistro), with the same fields, so that the queue
// identifier or the Message-ID finds every line of one message:
//   cola entregado cola=20261216-101530-k3x9qa id=<...> de=<...> para=<...> respuesta="250 ..."
//   cola reintento cola=... id=<...> de=<...> para=<...> fallo="..."
// Pure function.
QString LineaSucesoCola(const SucesoCola& suceso);

// Writes LineaSucesoCola to the system log as RegistroSyslog does: info for a
// delivery or a move by the operator, warning while the message still waits,
// error once it is in fallidos.
void AnotarSucesoCola(const SucesoCola& suceso);
