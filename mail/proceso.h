#pragma once

#include <QByteArray>
#include <functional>
#include <vector>

#include "mail/sumidero.h"

// What became of a program run by EjecutarProceso.
struct ResultadoProceso {
  int ErrorInicio = 0;          // errno when the program could not be started
  bool TiempoAgotado = false;   // killed after `segundos` without progress
  bool EntradaCortada = false;  // it closed its input before reading it all
  bool Terminado = false;       // it exited (rather than died by a signal)
  int Codigo = 0;               // exit status when Terminado
  int Senal = 0;                // the signal that ended it otherwise
  QByteArray Salida;            // the first 64 KiB of its standard output
  QByteArray Errores;           // the first 64 KiB of its standard error

  bool Exito() const {
    return ErrorInicio == 0 && !TiempoAgotado && !EntradaCortada && Terminado && Codigo == 0;
  }
};

// Runs `argumentos` (the first one a program path; no shell, no PATH search)
// and waits for it to end. Its standard output and error are collected. With
// `entrada`, its standard input is a pipe that `entrada` writes through the
// sink it is given; without, it shares this process's standard input.
//
// Never waits more than `segundos` without progress: a program that stops
// reading, writing or ending in that time is killed (TiempoAgotado). When
// `entrada` throws, the program is killed, so it cannot act on a partial
// input, and the failure is rethrown. Needs SIGPIPE ignored (the mail
// component does it).
ResultadoProceso EjecutarProceso(const std::vector<QByteArray>& argumentos,
                                 const std::function<void(Sumidero&)>& entrada, int segundos);
