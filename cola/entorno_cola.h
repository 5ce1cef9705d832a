#pragma once

#include <QString>
#include <cstdint>
#include <functional>

#include "cliente/cola/cola.h"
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

// How long ago, in the units of `caducidad`: "45s", "12m", "3h", "2d". Pure.
QString TextoAntiguedad(std::int64_t segundos);

// "1 mensaje", "3 mensajes": how the queue command counts messages.
QString Mensajes(qsizetype n);
