#include "common/descriptor.h"

#include <unistd.h>

#include <cerrno>

int Descriptor::Cerrar() {
  if (fd_ < 0) return 0;
  // Linux releases the descriptor even when close fails: never retry it.
  const int resultado = ::close(fd_);
  fd_ = -1;
  return resultado == 0 ? 0 : errno;
}
