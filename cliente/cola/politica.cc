/*
 * Settles where a message goes after a failure by tests in order, the first that holds deciding:
 * expiry, for instance, outranks a failure of the session.
 */
#include "cliente/cola/politica.h"

DestinoTrasFallo DecidirDestino(const FalloCorreo& fallo, bool caducado, bool yaEnCola,
                                bool alIniciarSesion) {
  if (fallo.Causa() == CausaFallo::Adjunto) return DestinoTrasFallo::Ninguno;
  if (caducado) return DestinoTrasFallo::Fallidos;
  if (yaEnCola && (alIniciarSesion || fallo.DeSesion())) return DestinoTrasFallo::Cola;
  if (fallo.Clase() == ClaseFallo::Permanente) return DestinoTrasFallo::Fallidos;
  return DestinoTrasFallo::Cola;
}
