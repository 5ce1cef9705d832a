/*
 * Provokes two real write errors, a full device and a pipe without a reader, and checks the cause,
 * text and class of the failure the sink reports.
 */
#include "cliente/mensaje/sumidero.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "cliente/entrega/proceso.h"
#include "cliente/fallo_correo.h"
#include "common/descriptor.h"
#include "common/directorios.h"
#include "tests/support/fallo_cliente.h"

namespace {

// A full disk used to be reported as permanent, so a caller gave up on a
// message that would have gone out once space was freed.
TEST(SumideroDescriptor, DiscoLlenoEsTemporalYTuberiaCerradaNo) {
  // Writing to a pipe without a reader raises SIGPIPE, which by default kills the process before
  // write can return EPIPE.
  IgnorarSigpipe();
  int tuberia[2];
  ASSERT_EQ(0, ::pipe2(tuberia, O_CLOEXEC));
  ::close(tuberia[0]);
  Descriptor escritura(tuberia[1]);
  // Opening /dev/full succeeds; it is the write that fails with ENOSPC.
  Descriptor lleno(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(lleno.Valido());
  struct Caso {
    const char* nombre;
    int fd;
    QString texto;
    ClaseFallo clase;
  };
  const Caso casos[] = {
      {"disco lleno", lleno.fd(),
       "No se puede escribir en el buzón de salida «/b»: no queda espacio en el disco",
       ClaseFallo::Temporal},
      {"tubería sin lector", escritura.fd(),
       "No se puede escribir en el buzón de salida «/b»: el otro extremo cerró la tubería",
       ClaseFallo::Permanente},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    // The last argument is the place named inside the description, between "No se puede escribir"
    // and the reason.
    SumideroDescriptor sumidero(caso.fd, CausaFallo::Buzon, "en el buzón de salida «/b»");
    const auto fallo = FalloDelCliente([&] { sumidero.Escribir("abc", 3); });
    ASSERT_TRUE(fallo);
    EXPECT_EQ(CausaFallo::Buzon, fallo->Causa());
    EXPECT_EQ(caso.texto, fallo->Descripcion());
    EXPECT_EQ(caso.clase, fallo->Clase());
  }
}

}  // namespace
