#pragma once

#include <sys/stat.h>

#include <QByteArray>
#include <QString>
#include <memory>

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
};

class FlujoEscritura {
 public:
  virtual ~FlujoEscritura() = default;
  virtual void Escribir(const char* datos, qsizetype cuantos) = 0;
  // Makes what was written durable in the file; the flow is unusable after it.
  virtual void Cerrar() = 0;
};

class Disco {
 public:
  virtual ~Disco() = default;
  virtual std::unique_ptr<FlujoLectura> AbrirLectura(const QString& ruta) = 0;
  // Creates or empties the file, or with `anexar` creates it when missing and
  // writes at its end.
  virtual std::unique_ptr<FlujoEscritura> AbrirEscritura(const QString& ruta, bool anexar) = 0;
  // A key that is the same for two paths naming the same file, so that a file
  // open for reading can be told from one opened again for writing.
  virtual QString Identidad(const QString& ruta) = 0;
};

// The real file system, through POSIX calls. Paths are UTF-8 on disk.
class DiscoReal : public Disco {
 public:
  std::unique_ptr<FlujoLectura> AbrirLectura(const QString& ruta) override;
  std::unique_ptr<FlujoEscritura> AbrirEscritura(const QString& ruta, bool anexar) override;
  QString Identidad(const QString& ruta) override;
};
