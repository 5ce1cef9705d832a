#pragma once

#include <optional>

#include "cliente/fallo_correo.h"

// The failure of the mail client that `hacer` raised, or nothing, so that a
// test can check its cause and text rather than only that something was
// thrown.
template <typename F>
std::optional<FalloCorreo> FalloDelCliente(F&& hacer) {
  try {
    hacer();
    return std::nullopt;
  } catch (const FalloCorreo& e) {
    return e;
  }
}
