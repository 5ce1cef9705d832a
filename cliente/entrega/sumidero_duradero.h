#pragma once

#include <cstddef>

#include "cliente/mensaje/sumidero.h"
#include "common/guardado_duradero.h"

// A composed message copied into a file that GuardarDuradero or
// CrearYEscribir is writing: a failed write stops the copy and becomes the
// step's result.
class SumideroDuradero : public Sumidero {
 public:
  explicit SumideroDuradero(EscritorDuradero& escritor) : escritor_(escritor) {}
  void Escribir(const char* datos, std::size_t cuantos) override {
    escritor_.Escribir(datos, static_cast<qsizetype>(cuantos));
  }

 private:
  EscritorDuradero& escritor_;
};
