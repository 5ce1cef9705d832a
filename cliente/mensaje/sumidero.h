#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <utility>

#include "cliente/fallo_correo.h"

// Where composed bytes go. Escribir either takes all of them or throws
// FalloCorreo naming the cause.
class Sumidero {
 public:
  virtual ~Sumidero() = default;
  virtual void Escribir(const char* datos, std::size_t cuantos) = 0;
};

// Keeps everything in memory; for tests and small messages.
class SumideroMemoria : public Sumidero {
 public:
  void Escribir(const char* datos, std::size_t cuantos) override {
    Datos.append(datos, static_cast<qsizetype>(cuantos));
  }
  QByteArray Datos;
};

// Writes to an open file descriptor, whole buffers at a time. `descripcion`
// names the file in failures ("el archivo temporal...", "la orden...").
// Throws FalloCorreo of cause `causa` with that description and the system's reason,
// temporary for a full disk or quota (ClaseErrorDisco).
class SumideroDescriptor : public Sumidero {
 public:
  SumideroDescriptor(int descriptor, CausaFallo causa, QString descripcion)
      : descriptor_(descriptor), causa_(causa), descripcion_(std::move(descripcion)) {}
  void Escribir(const char* datos, std::size_t cuantos) override;

 private:
  int descriptor_;
  CausaFallo causa_;
  QString descripcion_;
};
