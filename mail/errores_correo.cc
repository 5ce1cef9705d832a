/*
 * Translates a failure of the mail client into the error the component throws. The cause alone
 * chooses the number; text and class pass through, so a caller can still tell a temporary failure
 * from a permanent one.
 */
#include "mail/errores_correo.h"

namespace {

int NumeroDe(CausaFallo causa) {
  // There is no default label, so a compiler that checks enum switches can point out a cause added
  // without a number.
  switch (causa) {
    case CausaFallo::Configuracion:
      return kErrorConfiguracion;
    case CausaFallo::Clave:
      return kErrorCorreoClave;
    case CausaFallo::Conexion:
      return kErrorCorreoConexion;
    case CausaFallo::Tls:
      return kErrorCorreoTls;
    case CausaFallo::Autenticacion:
      return kErrorCorreoAutenticacion;
    case CausaFallo::RemitenteRechazado:
      return kErrorCorreoRemitenteRechazado;
    case CausaFallo::DestinatarioRechazado:
      return kErrorCorreoDestinatarioRechazado;
    case CausaFallo::MensajeRechazado:
      return kErrorCorreoMensajeRechazado;
    case CausaFallo::Protocolo:
      return kErrorCorreoSmtp;
    case CausaFallo::Buzon:
      return kErrorCorreoBuzon;
    case CausaFallo::Sendmail:
      return kErrorCorreoSendmail;
    case CausaFallo::Composicion:
      return kErrorCorreoComposicion;
    case CausaFallo::Adjunto:
      return kErrorCorreoAdjunto;
    case CausaFallo::Cola:
      return kErrorCorreoCola;
  }
  // Reached only by a value outside the cases above, which then counts as a general SMTP failure.
  return kErrorCorreoSmtp;
}

}  // namespace

ErrorEjecucion ErrorDeFallo(const FalloCorreo& fallo) {
  return ErrorEjecucion(NumeroDe(fallo.Causa()), fallo.Descripcion(), fallo.Clase());
}
