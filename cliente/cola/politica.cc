#include "cliente/cola/politica.h"

DestinoTrasFallo DecidirDestino(const FalloCorreo& fallo, bool caducado) {
  if (fallo.Causa() == CausaFallo::Adjunto) return DestinoTrasFallo::Ninguno;
  if (fallo.Clase() == ClaseFallo::Permanente || caducado) return DestinoTrasFallo::Fallidos;
  return DestinoTrasFallo::Cola;
}
