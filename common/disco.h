#pragma once

#include <QString>
#include <memory>

// The operating system's file access, behind which the sequential text files
// sit. The real one is DiscoReal; tests use an in-memory one.
//
// Every method throws ErrorEjecucion with a Spanish description naming the
// path: 53 when the file does not exist, 76 when a directory of the path is
// missing, 70 when access is refused, 75 when the path cannot be opened for
// another reason (a directory, an empty name), 57 when a read or write fails,
// 61 when the disk is full.

// The reason for a failed system call (an errno value), in Spanish whatever
// the machine's locale, for descriptions that name the cause.
QString RazonSistema(int error);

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
