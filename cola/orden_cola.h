#pragma once

#include <QStringList>

#include "cola/entorno_cola.h"
#include "common/codigos_salida.h"

// `cartero-cola` with `argumentos` (the program's name left out):
//
//   listar                 one line per queued message, then a count
//   fallidos               the same for fallidos
//   enviar [--vencidos]    delivers the queue through the profile's transport
//                          over one session; with --vencidos only what is due
//                          (VaciarCola, cola/vaciado.h)
//   reintentar ID|todos    from fallidos back to the queue
//   borrar ID              removes a message from either folder
//
// Returns the exit status (common/codigos_salida.h): kSalidaConfiguracion when
// the queue's folders are not the user's alone (ColaSalida::Comprobar),
// kSalidaSinEntrada for no message with that identifier, `enviar`'s own
// (VaciarCola), kSalidaEntradaSalida when the queue's folders cannot be read
// or written, kSalidaTemporal when the message named is in use,
// kSalidaPermiso when it is a folder another user put there (nothing of it
// is touched). `reintentar`
// of a message that another run has already brought back says so and is no
// failure.
// Failures are described on Error first.
int EjecutarOrdenCola(const QStringList& argumentos, EntornoOrdenCola& entorno);

// The whole program: the profile of the environment, the clock, standard
// output and error. Alone, "--help"/"-h" and "--version"/"-V" print the
// usage or the version without reading the profile (AtenderOpcionGeneral).
// Every line is written escaped (EscribirLinea); standard output that could
// not be written turns a success into kSalidaEntradaSalida (SalidaEstandar).
int EjecutarCarteroCola(int argc, char** argv);
