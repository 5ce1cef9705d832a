#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <vector>

#include "cliente/mensaje/sumidero.h"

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
  bool SalidaCortada = false;   // it wrote more than Salida holds
};

// How much of each of a program's outputs EjecutarProceso keeps.
inline constexpr qsizetype kMaximoCapturado = 64 * 1024;

// Runs `argumentos` (the first one a program path; no shell, no PATH search)
// in a process group of its own and waits for it to end. Its standard output
// and error are collected into buffers that never move, so that a caller may
// overwrite a secret read there and leave no copy behind. With
// `entrada`, its standard input is a pipe that `entrada` writes through the
// sink it is given; without, it shares this process's standard input.
//
// Never waits more than `segundos` without progress: a program that stops
// reading, writing or ending in that time is killed with its whole process
// group (TiempoAgotado), so that a shell's children go with it. When
// `entrada` throws, the group is killed, so it cannot act on a partial input,
// and the failure is rethrown. Ignores SIGPIPE (IgnorarSigpipe), so that
// a program that closes its input early gives EntradaCortada.
ResultadoProceso EjecutarProceso(const std::vector<QByteArray>& argumentos,
                                 const std::function<void(Sumidero&)>& entrada, int segundos);

// The first line of a program's output, spaces at both ends removed, at most
// 300 characters; for descriptions.
QString PrimeraLinea(const QByteArray& salida);

// Why a program that started failed, as a Spanish clause that follows the
// program's name: "no respondió en 5 segundos", "terminó con el estado 1",
// "terminó por la señal 9" or "terminó sin leer el mensaje entero", the last
// three followed by ": " and the first line of its error output when it wrote
// any. Empty when it read all its input and exited with status 0.
// `resultado.ErrorInicio` must be 0: the caller names what could not start.
QString MotivoFallo(const ResultadoProceso& resultado, int segundos);

// Makes a write to a pipe or socket whose reader has gone fail with EPIPE
// instead of killing the process. A process-wide setting, made once and never
// undone; programs started by EjecutarProceso get the default back.
// EjecutarProceso and the SMTP transport, the two writers to a peer that may
// go away, call it before their first write.
void IgnorarSigpipe();
