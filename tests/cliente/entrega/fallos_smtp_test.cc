/*
 * Checks how a failure of the resolver or of the connection turns into the FalloCorreo that a
 * delivery reports. A table of FalloRed values goes through DescribirFalloRed with one and the
 * same server configuration, so the differences in class and description come from the failure
 * alone.
 */
#include "cliente/entrega/fallos_smtp.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>

namespace {

// An offline machine's resolver answers EAI_AGAIN and its connections find no
// route: the message waits in the queue. Only a name the resolver says does
// not exist is given up at once, naming it.
TEST(FallosSmtpTest, ResolucionYConexionTemporalesSalvoNombreInexistente) {
  ConfiguracionCorreo configuracion;
  configuracion.TipoTransporte = ConfiguracionCorreo::Tipo::Smtp;
  configuracion.Servidor = "mx.example.org";
  configuracion.Puerto = 587;
  // fallo is filled by position: a resolution case has its EAI_ code in second place and 0 as
  // errno, a connection case the other way round.
  struct Caso {
    const char* nombre;
    FalloRed fallo;
    ClaseFallo clase;
    const char* descripcion;
  };
  const Caso casos[] = {
      {"nombre inexistente",
       {FalloRed::Tipo::Resolucion, EAI_NONAME, 0, {}},
       ClaseFallo::Permanente,
       "No se encuentra el servidor smtp://mx.example.org:587: el nombre «mx.example.org» no se "
       "puede resolver"},
      {"resolutor que no responde",
       {FalloRed::Tipo::Resolucion, EAI_AGAIN, 0, {}},
       ClaseFallo::Temporal,
       "No se encuentra el servidor smtp://mx.example.org:587: el nombre «mx.example.org» no se "
       "puede resolver ahora (el servidor de nombres no responde)"},
      {"sin ruta",
       {FalloRed::Tipo::Conexion, 0, EHOSTUNREACH, {}},
       ClaseFallo::Temporal,
       "No se puede conectar con el servidor smtp://mx.example.org:587: la máquina es "
       "inaccesible"},
      {"red caida",
       {FalloRed::Tipo::Conexion, 0, ENETDOWN, {}},
       ClaseFallo::Temporal,
       "No se puede conectar con el servidor smtp://mx.example.org:587: la red no está activa"},
      {"red inaccesible",
       {FalloRed::Tipo::Conexion, 0, ENETUNREACH, {}},
       ClaseFallo::Temporal,
       "No se puede conectar con el servidor smtp://mx.example.org:587: la red es inaccesible"},
      {"rechazada",
       {FalloRed::Tipo::Conexion, 0, ECONNREFUSED, {}},
       ClaseFallo::Temporal,
       "No se puede conectar con el servidor smtp://mx.example.org:587: conexión rechazada"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    const FalloCorreo fallo = DescribirFalloRed(caso.fallo, configuracion, 60);
    // A name that does not resolve also has Conexion as its cause, so only the class and the
    // description tell it apart from a refused connection.
    EXPECT_EQ(CausaFallo::Conexion, fallo.Causa());
    EXPECT_EQ(caso.clase, fallo.Clase());
    EXPECT_EQ(QString(caso.descripcion), fallo.Descripcion());
    // No SMTP conversation took place, so there is no server reply to quote.
    EXPECT_TRUE(fallo.Respuesta().isEmpty());
  }
}

}  // namespace
