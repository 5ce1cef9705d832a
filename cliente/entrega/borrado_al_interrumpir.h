#pragma once

#include <sys/types.h>

#include <QByteArray>

// Removes a half-written file when the process is told to stop. While one
// of these lives, SIGTERM, SIGINT and SIGHUP first unlink the file that
// CrearArmado created, then end the process as the signal would have without
// it: the disposition in place before is restored and the signal raised
// again, so the caller still sees a process killed by SIGTERM. A signal that
// was being ignored (nohup's SIGHUP) stays ignored. The handler only calls
// async-signal-safe functions on a path prepared beforehand.
//
// The handler is process-wide and holds one path: at most one object may
// live at a time. Not copyable.
class BorradoAlInterrumpir {
 public:
  BorradoAlInterrumpir();
  // Restores the previous dispositions; the file is no longer removed.
  ~BorradoAlInterrumpir();
  BorradoAlInterrumpir(const BorradoAlInterrumpir&) = delete;
  BorradoAlInterrumpir& operator=(const BorradoAlInterrumpir&) = delete;

  // open(ruta, banderas, modo) with the three signals held back, and, when
  // it creates the file, the file armed for removal before they are let
  // through: a signal never finds the file created and not armed, nor armed
  // with a name some other process created. Returns the descriptor, or -1
  // with errno set as open() left it. A path too long to keep is opened but
  // not armed.
  int CrearArmado(const QByteArray& ruta, int banderas, mode_t modo);
};
