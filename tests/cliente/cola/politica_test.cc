/*
 * Checks where a message goes after a failed delivery: to the queue, to the failed ones or
 * nowhere. One table pairs a failure and three flags with the destination DecidirDestino must
 * return, and the loop compares them row by row. Rows share the failures, so the same one under
 * other flags shows which input changed the result.
 */
#include "cliente/cola/politica.h"

#include <gtest/gtest.h>

namespace {

TEST(DecidirDestino, UnaSolaReglaParaElCarteroYLaCola) {
  const FalloCorreo temporal(CausaFallo::RemitenteRechazado, "451", ClaseFallo::Temporal);
  const FalloCorreo permanente(CausaFallo::DestinatarioRechazado, "550", ClaseFallo::Permanente);
  const FalloCorreo clave(CausaFallo::Autenticacion, "535", ClaseFallo::Permanente);
  const FalloCorreo sinServidor(CausaFallo::Conexion, "no resuelve", ClaseFallo::Permanente);
  const FalloCorreo certificado(CausaFallo::Tls, "no es de confianza", ClaseFallo::Permanente);
  const FalloCorreo basura(CausaFallo::Protocolo, "no es SMTP", ClaseFallo::Permanente);
  const FalloCorreo adjunto(CausaFallo::Adjunto, "no se puede leer", ClaseFallo::Permanente);
  struct Caso {
    const char* nombre;
    // A reference, not a copy: the failures declared above must outlive the table.
    const FalloCorreo& fallo;
    bool caducado, yaEnCola, alIniciarSesion;
    DestinoTrasFallo destino;
  };
  // Expiry ends the stay in the queue: clave gives Cola with (false, true, true) but Fallidos once
  // caducado is true. With (false, true, false) the cause decides, since sinServidor and basura
  // are both Permanente, yet the first gives Cola and the second Fallidos.
  const Caso casos[] = {
      {"temporal: a la cola", temporal, false, false, false, DestinoTrasFallo::Cola},
      {"permanente: a fallidos", permanente, false, true, false, DestinoTrasFallo::Fallidos},
      {"caducado: a fallidos", temporal, true, true, false, DestinoTrasFallo::Fallidos},
      {"adjunto: nada que guardar", adjunto, false, false, false, DestinoTrasFallo::Ninguno},
      // A queue run keeps its messages when the session fails, whatever the
      // class: the password, the server or its certificate are at fault.
      {"535 en la cola: se queda", clave, false, true, true, DestinoTrasFallo::Cola},
      {"servidor que no resuelve en la cola", sinServidor, false, true, true,
       DestinoTrasFallo::Cola},
      {"sesion perdida a media entrega", sinServidor, false, true, false, DestinoTrasFallo::Cola},
      {"certificado en la cola", certificado, false, true, true, DestinoTrasFallo::Cola},
      {"cualquier fallo al iniciar la sesion", basura, false, true, true, DestinoTrasFallo::Cola},
      {"535 caducado: a fallidos", clave, true, true, true, DestinoTrasFallo::Fallidos},
      // Tried at once, the caller hears of it and may send it again.
      {"535 al enviar en el acto: a fallidos", clave, false, false, true,
       DestinoTrasFallo::Fallidos},
      {"protocolo durante la entrega en la cola", basura, false, true, false,
       DestinoTrasFallo::Fallidos},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EXPECT_EQ(caso.destino,
              DecidirDestino(caso.fallo, caso.caducado, caso.yaEnCola, caso.alIniciarSesion));
  }
}

}  // namespace
