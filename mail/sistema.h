#pragma once

#include <QByteArray>
#include <QString>
#include <utility>

#include "common/disco.h"  // RazonSistema
#include "common/error.h"

// Small pieces over POSIX calls shared by the transports and the composition.

// An owned file descriptor, closed when destroyed. Movable, not copyable.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { Cerrar(); }
  Descriptor(Descriptor&& otro) noexcept : fd_(std::exchange(otro.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& otro) noexcept {
    if (this != &otro) {
      Cerrar();
      fd_ = std::exchange(otro.fd_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int fd() const { return fd_; }
  bool Valido() const { return fd_ >= 0; }
  // Closes now; returns the errno of a failed close, 0 otherwise.
  int Cerrar();

 private:
  int fd_ = -1;
};

// Whether a failed write to a file (an errno value) may pass if retried: a
// full disk, no inodes left or an exhausted quota can be freed; anything else
// needs someone to act.
ClaseFallo ClaseErrorDisco(int error);

// A path as the file system wants it (UTF-8 bytes).
QByteArray RutaLocal(const QString& ruta);

// Makes a write to a pipe or socket whose reader has gone fail with EPIPE
// instead of killing the process. A process-wide setting, made once and never
// undone; programs started by EjecutarProceso get the default back.
// EjecutarProceso and the SMTP transport, the two writers to a peer that may
// go away, call it before their first write.
void IgnorarSigpipe();

// mkdir -p with mode 0700 for what it creates. Returns 0, or the errno of the
// first failure (ENOTDIR when `ruta` exists and is not a directory).
int CrearDirectorios(const QByteArray& ruta);

// Makes the entries of directory `ruta` (names created, renamed or removed)
// durable. Returns 0 or an errno value.
int SincronizarDirectorio(const QByteArray& ruta);
