/*
 * Writes a whole buffer to a descriptor, going on after partial writes and interrupted calls, and
 * turns other errors into FalloCorreo.
 */
#include "cliente/mensaje/sumidero.h"

#include <unistd.h>

#include <cerrno>

#include "common/descriptor.h"
#include "common/directorios.h"
#include "common/disco.h"
#include "common/error.h"

void SumideroDescriptor::Escribir(const char* datos, std::size_t cuantos) {
  while (cuantos > 0) {
    const ssize_t escritos = ::write(descriptor_, datos, cuantos);
    if (escritos < 0) {
      if (errno == EINTR) continue;
      // Saved first, as building the message may change errno.
      const int error = errno;
      throw FalloCorreo(
          causa_,
          QStringLiteral("No se puede escribir %1: %2").arg(descripcion_, RazonSistema(error)),
          ClaseErrorDisco(error));
    }
    datos += escritos;
    cuantos -= static_cast<std::size_t>(escritos);
  }
}
