/*
 * Ends the process at one named step, running no handlers, destructors or buffer flushes.
 */
#include "common/paso_duradero.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

void PasoDuradero(const char* paso) {
  static const char* const elegido = std::getenv(kVariableMatarEn);
  if (elegido != nullptr && std::strcmp(elegido, paso) == 0) std::raise(SIGKILL);
}
