#pragma once

#include <sysexits.h>

#include <csignal>

// Exit statuses of cartero, cartero-cola and cartero-limpiar: one table, named
// after <sysexits.h>, so that a caller reads every program the same way. Which
// outcome gets which status is decided in one place per program (CodigoSalida
// in startup/, the queue command's run, the list cleaner's batch mode).
constexpr int kSalidaBien = EX_OK;
// cartero-limpiar: the pass stopped on an error that was shown to the operator.
constexpr int kSalidaFallo = 1;
constexpr int kSalidaUso = EX_USAGE;
constexpr int kSalidaDatos = EX_DATAERR;
constexpr int kSalidaSinEntrada = EX_NOINPUT;
constexpr int kSalidaNoDisponible = EX_UNAVAILABLE;
constexpr int kSalidaSoftware = EX_SOFTWARE;
constexpr int kSalidaEntradaSalida = EX_IOERR;
constexpr int kSalidaTemporal = EX_TEMPFAIL;
constexpr int kSalidaConfiguracion = EX_CONFIG;

// A run stopped by a signal exits as a shell reports it: 128 plus the signal.
constexpr int SalidaPorSenal(int senal) { return 128 + senal; }
constexpr int kSalidaInterrumpido = SalidaPorSenal(SIGINT);
