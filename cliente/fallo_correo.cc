/*
 * Settles a failure's class when it is built, a configuration cause overriding the class passed
 * in, and derives from cause and class how callers sort it.
 */
#include "cliente/fallo_correo.h"

#include <utility>

// The text for what() is converted from the member, already filled because descripcion_ is
// declared before utf8_.
FalloCorreo::FalloCorreo(CausaFallo causa, QString descripcion, ClaseFallo clase, QString respuesta)
    : causa_(causa),
      clase_(causa == CausaFallo::Configuracion ? ClaseFallo::Permanente : clase),
      descripcion_(std::move(descripcion)),
      respuesta_(std::move(respuesta)),
      utf8_(descripcion_.toStdString()) {}

TipoFallo FalloCorreo::Tipo() const {
  if (causa_ == CausaFallo::Configuracion) return TipoFallo::Configuracion;
  return clase_ == ClaseFallo::Temporal ? TipoFallo::Temporal : TipoFallo::Permanente;
}

bool FalloCorreo::DeSesion() const {
  switch (causa_) {
    case CausaFallo::Clave:
    case CausaFallo::Conexion:
    case CausaFallo::Tls:
    case CausaFallo::Autenticacion:
      return true;
    default:
      return false;
  }
}
