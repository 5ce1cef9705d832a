#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

#include "cliente/cola/cola.h"
#include "common/codigos_salida.h"
#include "common/perfil.h"

// What the queue command works with.
struct EntornoOrdenCola {
  const Perfil& PerfilActivo;
  std::function<std::int64_t()> Ahora;         // seconds since the epoch
  std::function<void(const QString&)> Salida;  // one line of standard output
  std::function<void(const QString&)> Error;   // one line of standard error
  AvisoCola Aviso;  // hears of every event of the queue (a log); may be empty
  // The signal that asks the run to stop (SIGTERM, SIGINT, SIGHUP) once one
  // has arrived, 0 until then; may be empty (none ever arrives).
  std::function<int()> Senal;
  // The queue's file system; the real one when null.
  SistemaArchivos* Sistema = nullptr;
};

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
// or written, kSalidaTemporal when the message named is in use. `reintentar`
// of a message that another run has already brought back says so and is no
// failure.
// Failures are described on Error first.
int EjecutarOrdenCola(const QStringList& argumentos, EntornoOrdenCola& entorno);

// The whole program: the profile of the environment, the clock, standard
// output and error. Alone, "--help"/"-h" and "--version"/"-V" print the
// usage or the version without reading the profile (AtenderOpcionGeneral).
int EjecutarCarteroCola(int argc, char** argv);

// How long ago, in the units of `caducidad`: "45s", "12m", "3h", "2d". Pure.
QString TextoAntiguedad(std::int64_t segundos);
