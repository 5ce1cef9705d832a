#pragma once

#include "cliente/cola/cola.h"
#include "cliente/configuracion/configuracion_correo.h"
#include "cola/entorno_cola.h"

// `cartero-cola enviar [--vencidos]`: delivers the queued messages (with
// `soloVencidos`, those whose next attempt is due, ProximoIntento) through
// the profile's transport over one session, and looks at the queue again
// until a look finds nothing new, so that messages kept meanwhile go in the
// same run. What happens to each message that fails is DecidirDestino's; a
// message whose folder or envelope cannot be trusted (Reclamo::Problema)
// goes to fallidos unsent; a message folder that another user put in the
// queue (Entrada::DuenoAjeno) is named on Salida and left alone.
//
// A failure of the session (signing on, or the server lost) is said once on
// Error and leaves every message in the queue; those not offered after it
// keep their history as it was (no attempt they never had). A run by hand
// ends there; a run a mailer started, after a temporary failure that is not
// the password's, signs on again after a pause (1, 2, then 4 seconds, at
// most three times in a row) and offers what it had not, so
// that what callers keep queueing while a server restarts goes in the same
// run; after the third it ends, and what waits untried goes with the next
// caller's run or the timer's. A change that cannot be
// written to the queue (a full disk) leaves the message as it was, is said
// once on Error and in the log (SucesoCola::Tipo::NoAnotado), and the run
// goes on; the message still gets its line on Salida and counts once among
// those that stay. A message the server accepted is marked delivered before
// it leaves the queue (Reclamo::Entregado): one that then cannot leave is
// said on Error and never sent again; the next run only removes it. When entorno.Senal reports a
// signal, the message in hand is finished and recorded and nothing else is started.
//
// While it runs it holds the CerrojoVaciado handed to it, or takes it when
// free, and lets it go before its last look at the queue. A run started by
// a mailer (the lock handed down) first waits up to a second for another
// message once the queue is empty, so that a caller that sends one message
// per mailer keeps one run and one session.
//
// Returns SalidaPorSenal of the signal that stopped it; otherwise
// kSalidaNoDisponible when it moved any message to fallidos, kSalidaTemporal
// when a message it tried stays in the queue, kSalidaBien when nothing it
// could try remains (messages another run holds are counted on Salida, not
// waited for). Throws FalloCorreo when the queue cannot be read.
int VaciarCola(const ColaSalida& cola, const ConfiguracionCorreo& configuracion, bool soloVencidos,
               EntornoOrdenCola& entorno);
