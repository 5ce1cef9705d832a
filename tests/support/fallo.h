#pragma once

#include <optional>

#include "common/error.h"

// The run-time error `hacer` raised, or nothing, so that a test can check its
// number and text rather than only that something was thrown.
template <typename F>
std::optional<ErrorEjecucion> Fallo(F&& hacer) {
  try {
    hacer();
    return std::nullopt;
  } catch (const ErrorEjecucion& e) {
    return e;
  }
}
