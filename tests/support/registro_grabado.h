#pragma once

#include <vector>

#include "cliente/registro/registro_envios.h"

// Remembers every line the mail component would write to the system log.
struct RegistroGrabado : RegistroEnvios {
  void Anotar(const AsientoEnvio& asiento) override { Asientos.push_back(asiento); }
  std::vector<AsientoEnvio> Asientos;
};
