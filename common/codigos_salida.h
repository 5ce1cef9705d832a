#pragma once

#include <sysexits.h>

#include <csignal>

// Exit statuses of cartero, cartero-cola and cartero-limpiar: one table, named
// after <sysexits.h>, so that a caller reads every program the same way. A
// failure gets its status from SalidaDeFallo, in every program; the outcomes
// that are no failure of mail (a usage error, a missing file) are mapped by
// each program (CodigoSalida in startup/, the queue command, the list
// cleaner's batch mode).
constexpr int kSalidaBien = EX_OK;
// cartero-limpiar: the pass stopped on an error that was shown to the operator.
constexpr int kSalidaFallo = 1;
constexpr int kSalidaUso = EX_USAGE;
constexpr int kSalidaDatos = EX_DATAERR;
constexpr int kSalidaSinEntrada = EX_NOINPUT;
constexpr int kSalidaNoDisponible = EX_UNAVAILABLE;
constexpr int kSalidaSoftware = EX_SOFTWARE;
// What a program writes or keeps (its standard output, the queue's files)
// could not be written or read, whatever the program.
constexpr int kSalidaEntradaSalida = EX_IOERR;
constexpr int kSalidaTemporal = EX_TEMPFAIL;
constexpr int kSalidaConfiguracion = EX_CONFIG;
// cartero-cola: the message named is a folder another user put in the queue.
constexpr int kSalidaPermiso = EX_NOPERM;

// The three kinds of failure a caller acts on differently: try again later,
// give up on this message, or ask someone to mend the profile.
enum class TipoFallo { Temporal, Permanente, Configuracion };

// The exit status of a run that ended in a failure of kind `tipo`: 75 for a
// temporary failure, 69 for a permanent one, 78 for the configuration. The
// one place that decides it.
constexpr int SalidaDeFallo(TipoFallo tipo) {
  switch (tipo) {
    case TipoFallo::Temporal:
      return kSalidaTemporal;
    case TipoFallo::Configuracion:
      return kSalidaConfiguracion;
    case TipoFallo::Permanente:
      break;
  }
  return kSalidaNoDisponible;
}

// A run stopped by a signal exits as a shell reports it: 128 plus the signal.
constexpr int SalidaPorSenal(int senal) { return 128 + senal; }
constexpr int kSalidaInterrumpido = SalidaPorSenal(SIGINT);
