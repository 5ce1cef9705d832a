#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <QByteArray>
#include <vector>

#include "common/descriptor.h"

// The file-system calls that the durable steps of the mail client make (its
// queue, its Maildir outbox) and that the list cleaner's hand-over may make,
// each returning 0 or the errno of its failure so that every caller words the
// failure in its own terms. Paths are local bytes (RutaLocal).
//
// The real one makes the POSIX calls; a test hands in one that fails on
// demand (a full disk at the n-th write, EIO at an fsync) where a real disk
// cannot be made to.
class SistemaArchivos {
 public:
  virtual ~SistemaArchivos() = default;

  // open(ruta, banderas | O_CLOEXEC, modo) into `archivo`.
  virtual int Abrir(const QByteArray& ruta, int banderas, mode_t modo, Descriptor& archivo) = 0;
  // Writes all of `datos` to `archivo`, however many calls it takes.
  virtual int Escribir(int archivo, const char* datos, qsizetype cuantos) = 0;
  virtual int SincronizarArchivo(int archivo) = 0;
  // Closes `archivo`; a failed close may be the first news of a failed write.
  virtual int Cerrar(Descriptor& archivo) = 0;
  // Makes the names in the folder `carpeta` durable.
  virtual int SincronizarCarpeta(const QByteArray& carpeta) = 0;
  virtual int Renombrar(const QByteArray& origen, const QByteArray& destino) = 0;
  // A second name `destino` for `origen`; EEXIST rather than replace one.
  virtual int Enlazar(const QByteArray& origen, const QByteArray& destino) = 0;
  virtual int Borrar(const QByteArray& ruta) = 0;
  virtual int BorrarCarpeta(const QByteArray& ruta) = 0;
  virtual int CrearCarpeta(const QByteArray& ruta, mode_t modo) = 0;
  // flock(LOCK_EX), without waiting when `esperar` is false.
  virtual int Bloquear(int archivo, bool esperar) = 0;
  // The names in `carpeta`, "." and ".." left out. A link named `carpeta`
  // is not followed (ELOOP).
  virtual int Listar(const QByteArray& carpeta, std::vector<QByteArray>& nombres) = 0;
  // lstat(): a link is described, not followed.
  virtual int Estado(const QByteArray& ruta, struct stat& estado) = 0;
};

// The process's real file system.
SistemaArchivos& SistemaArchivosReal();
