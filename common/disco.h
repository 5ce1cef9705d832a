#pragma once

#include <sys/stat.h>

#include <QByteArray>
#include <QString>
#include <memory>

#include "common/sistema_archivos.h"

// The operating system's file access, behind which the sequential text files
// sit. The real one is DiscoReal; tests use an in-memory one.
//
// Every method throws ErrorEjecucion with a Spanish description naming the
// path: 53 when the file does not exist, 76 when a directory of the path is
// missing, 70 when access is refused, 75 when the path cannot be opened for
// another reason (a directory, an empty name, a file to read that is not a
// regular one), 57 when a read or write fails, 61 when the disk is full.

// The reason for a failed system call (an errno value), in Spanish whatever
// the machine's locale, for descriptions that name the cause.
QString RazonSistema(int error);

// The outcome of AbrirArchivoRegular: a descriptor, or why there is none.
struct AperturaRegular {
  int Descriptor = -1;   // owned by the caller, who closes it; -1 on failure
  int Error = 0;         // errno of the system call that failed, or 0
  mode_t Tipo = 0;       // the S_IFMT type of a file that is not a regular one
  struct stat Datos {};  // the open file's status, when there is a descriptor
};

// Opens the file at `rutaLocal` (the path as the file system spells it) for
// reading, close-on-exec, without waiting in open(): a FIFO with no writer
// would wait there forever. Keeps it only when it is a regular file, whose
// reads then block as usual; anything else (a FIFO, a device, a socket, a
// directory) is closed again and described by its type. Never blocks.
AperturaRegular AbrirArchivoRegular(const QByteArray& rutaLocal);

// Why a file of type `tipo` (S_IFMT bits) is not read, in Spanish: "es una
// tubería con nombre (FIFO), no un archivo normal", "es un directorio"...
QString RazonNoRegular(mode_t tipo);

class FlujoLectura {
 public:
  virtual ~FlujoLectura() = default;
  // Reads up to `maximo` bytes into `destino`; returns how many, 0 at the end.
  virtual qsizetype Leer(char* destino, qsizetype maximo) = 0;
  // The same from offset `desde` of the file, leaving where Leer goes on as
  // it was; -1 when the file cannot be read out of order (a pipe) or the
  // read fails.
  virtual qsizetype LeerDesde(qint64 desde, char* destino, qsizetype maximo) = 0;
};

class FlujoEscritura {
 public:
  virtual ~FlujoEscritura() = default;
  virtual void Escribir(const char* datos, qsizetype cuantos) = 0;
  // Makes what was written so far durable (it survives a crash once this
  // returns).
  virtual void Sincronizar() = 0;
  // The file's size now, and cutting it back to an earlier one: how an
  // addition that failed half-way is taken back.
  virtual qint64 Tamano() = 0;
  virtual void Truncar(qint64 tamano) = 0;
  // Closes the file; the flow is unusable after it.
  virtual void Cerrar() = 0;
};

// A file with no name yet, made in the folder of the path it stands for, so
// that it lives on the same file system. Destroyed before Publicar, it goes
// away with its content and the path is left as it was; a program killed
// meanwhile leaves nothing behind either (where the file system allows: see
// DiscoReal).
class ArchivoTemporal {
 public:
  virtual ~ArchivoTemporal() = default;
  virtual void Escribir(const char* datos, qsizetype cuantos) = 0;
  // Reads back what was written, from its start on; returns how many bytes,
  // 0 at the end.
  virtual qsizetype Leer(char* destino, qsizetype maximo) = 0;
  // Makes what was written so far durable, the path still untouched, so that
  // Publicar has little left to do.
  virtual void Sincronizar() = 0;
  // Makes the content durable and puts it in the place of `ruta` in one step:
  // whoever opens `ruta` finds the old file or this one whole, never a mix.
  // A failure leaves `ruta` as it was. The temporary is used up either way.
  virtual void Publicar(const QString& ruta) = 0;
};

class Disco {
 public:
  virtual ~Disco() = default;
  virtual std::unique_ptr<FlujoLectura> AbrirLectura(const QString& ruta) = 0;
  // Creates or empties the file, or with `anexar` creates it when missing and
  // writes at its end.
  virtual std::unique_ptr<FlujoEscritura> AbrirEscritura(const QString& ruta, bool anexar) = 0;
  // An empty temporary for `ruta`, in its folder. Fails as opening `ruta` for
  // writing would when the folder is missing or refuses new files.
  virtual std::unique_ptr<ArchivoTemporal> CrearTemporal(const QString& ruta) = 0;
  // A key that is the same for two paths naming the same file, so that a file
  // open for reading can be told from one opened again for writing.
  virtual QString Identidad(const QString& ruta) = 0;
  // Removes the file; false when there was none.
  virtual bool Borrar(const QString& ruta) = 0;
  // Makes the names in the folder that holds `ruta` durable: a file made,
  // renamed or removed there is still so after a crash.
  virtual void SincronizarCarpeta(const QString& ruta) = 0;
};

// The real file system, through SistemaArchivos (a test hands in one that
// fails on demand). Paths are UTF-8 on disk. Temporaries are unnamed files
// (O_TMPFILE) given a name only to be renamed over their path; where the
// file system has no unnamed files they are named ".<name>.<random>" beside
// the path, and a killed program leaves that one. Publicar takes the steps of
// every durable hand-over: fsync, close, rename, fsync of the folder; a
// failed folder fsync is a failure although the new file is in place.
class DiscoReal : public Disco {
 public:
  explicit DiscoReal(SistemaArchivos& sistema = SistemaArchivosReal()) : sistema_(sistema) {}
  std::unique_ptr<FlujoLectura> AbrirLectura(const QString& ruta) override;
  std::unique_ptr<FlujoEscritura> AbrirEscritura(const QString& ruta, bool anexar) override;
  std::unique_ptr<ArchivoTemporal> CrearTemporal(const QString& ruta) override;
  QString Identidad(const QString& ruta) override;
  bool Borrar(const QString& ruta) override;
  void SincronizarCarpeta(const QString& ruta) override;

 private:
  SistemaArchivos& sistema_;
};
