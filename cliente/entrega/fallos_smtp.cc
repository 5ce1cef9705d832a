#include "cliente/entrega/fallos_smtp.h"

#include <netdb.h>
#include <openssl/x509_vfy.h>

#include <cerrno>

#include "common/disco.h"
#include "common/linea_visible.h"

namespace {

// Gives the clause that ends a description, from an errno. The common network errors have their
// own wording here and the rest go to RazonSistema. An error of 0 means that no errno was
// recorded, so it gets a general phrase rather than the system's text for success.
QString RazonRed(int error) {
  switch (error) {
    case ECONNREFUSED:
      return QStringLiteral("conexión rechazada");
    case ETIMEDOUT:
      return QStringLiteral("se agotó el tiempo de espera");
    case ENETUNREACH:
      return QStringLiteral("la red es inaccesible");
    case ENETDOWN:
      return QStringLiteral("la red no está activa");
    case EHOSTUNREACH:
      return QStringLiteral("la máquina es inaccesible");
    case ECONNRESET:
      return QStringLiteral("el servidor cortó la conexión");
    case EPIPE:
      return QStringLiteral("el servidor cerró la conexión");
    default:
      return error == 0 ? QStringLiteral("el servidor es inaccesible") : RazonSistema(error);
  }
}

// Why the resolver gave no address, when it may pass.
QString RazonResolucion(int codigo, int error) {
  switch (codigo) {
    case EAI_AGAIN:
      return QStringLiteral("el servidor de nombres no responde");
    case EAI_FAIL:
      return QStringLiteral("el servidor de nombres falló");
    case EAI_MEMORY:
      return QStringLiteral("falta memoria");
    // EAI_SYSTEM says only that the reason is in errno, so this is the one case that reads
    // `error`.
    case EAI_SYSTEM:
      return RazonSistema(error);
    default:
      return QString::fromUtf8(gai_strerror(codigo));
  }
}

// Verification results (X509_V_ERR_*) that mean the chain does not lead to
// a trusted authority, the one case that «tls_ca» mends.
bool EmisorNoFiable(int verificacion) {
  // Other results, such as an expired certificate, give false, because naming an authority in
  // «tls_ca» would not help with them; DescribirFalloRed then describes them without that advice.
  switch (verificacion) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return true;
    default:
      return false;
  }
}

// Only 400 to 499 is temporary: 451 gives Temporal and 550 gives Permanente, as does any code
// outside the 4xx range.
ClaseFallo ClaseDeCodigo(int codigo) {
  return codigo >= 400 && codigo < 500 ? ClaseFallo::Temporal : ClaseFallo::Permanente;
}

}  // namespace

QString Muestra(std::string_view texto) {
  const std::string_view corto = texto.substr(0, 80);
  return EscaparControles(QString::fromUtf8(corto.data(), static_cast<qsizetype>(corto.size())));
}

FalloCorreo DescribirFalloRed(const FalloRed& fallo, const ConfiguracionCorreo& configuracion,
                              int segundos) {
  const QString destino = configuracion.Destino();
  const QString detalle = QString::fromStdString(fallo.Detalle);
  switch (fallo.Que) {
    case FalloRed::Tipo::Resolucion:
      // A name the resolver says does not exist is far more often mistyped
      // than gone: the operator must see it now. A resolver that cannot
      // answer (an offline machine) may well answer later.
      if (fallo.Codigo == EAI_NONAME || fallo.Codigo == EAI_NODATA) {
        // No class is passed here, unlike in the branch below: that is what makes an unknown name
        // permanent and a silent resolver temporary.
        return FalloCorreo(CausaFallo::Conexion,
                           QStringLiteral("No se encuentra el servidor %1: el nombre «%2» no "
                                          "se puede resolver")
                               .arg(destino, configuracion.Servidor));
      }
      return FalloCorreo(
          CausaFallo::Conexion,
          QStringLiteral("No se encuentra el servidor %1: el nombre «%2» no se "
                         "puede resolver ahora (%3)")
              .arg(destino, configuracion.Servidor, RazonResolucion(fallo.Codigo, fallo.Errno)),
          ClaseFallo::Temporal);
    case FalloRed::Tipo::Conexion:
      return FalloCorreo(CausaFallo::Conexion,
                         QStringLiteral("No se puede conectar con el servidor %1: %2")
                             .arg(destino, RazonRed(fallo.Errno)),
                         ClaseFallo::Temporal);
    case FalloRed::Tipo::Tiempo:
      return FalloCorreo(
          CausaFallo::Conexion,
          QStringLiteral("El servidor %1 no respondió en %2 segundos").arg(destino).arg(segundos),
          ClaseFallo::Temporal);
    case FalloRed::Tipo::Cortada:
      // Errno 0 is an orderly end of file from the peer, which has its own wording here; RazonRed
      // would call the server unreachable, although it had already been reached.
      return FalloCorreo(CausaFallo::Conexion,
                         QStringLiteral("El servidor %1 cortó la conexión (%2)")
                             .arg(destino, fallo.Errno == 0 ? QStringLiteral("fin de la conexión")
                                                            : RazonRed(fallo.Errno)),
                         ClaseFallo::Temporal);
    case FalloRed::Tipo::Tls:
      // Both texts go through a single arg() call, which fills the places in one pass, so a "%1"
      // inside OpenSSL's detail is not taken for a place to fill.
      return FalloCorreo(CausaFallo::Tls,
                         QStringLiteral("No se puede establecer TLS con el servidor %1 (%2)")
                             .arg(destino, detalle));
    case FalloRed::Tipo::Certificado:
      // The certificate cases run from the particular to the general. A mismatch comes first
      // because its description must show the configured name that the certificate lacks.
      if (fallo.Codigo == X509_V_ERR_HOSTNAME_MISMATCH ||
          fallo.Codigo == X509_V_ERR_IP_ADDRESS_MISMATCH) {
        return FalloCorreo(CausaFallo::Tls,
                           QStringLiteral("El certificado del servidor %1 no es para el nombre "
                                          "«%2» (%3)")
                               .arg(destino, configuracion.Servidor, detalle));
      }
      if (EmisorNoFiable(fallo.Codigo)) {
        return FalloCorreo(CausaFallo::Tls,
                           QStringLiteral("El certificado del servidor %1 no es de confianza "
                                          "(%2); indique en «tls_ca» la autoridad que lo firma")
                               .arg(destino, detalle));
      }
      return FalloCorreo(
          CausaFallo::Tls,
          QStringLiteral("El certificado del servidor %1 no es válido (%2)").arg(destino, detalle));
  }
  // Reached only when `Que` holds none of the enumerators; the cases above all return.
  return FalloCorreo(CausaFallo::Conexion,
                     QStringLiteral("No se puede conectar con el servidor %1").arg(destino),
                     ClaseFallo::Temporal);
}

FalloCorreo DescribirRechazo(OrdenSmtp orden, const RespuestaSmtp& respuesta,
                             const QString& destino, const QString& direccion) {
  const QString texto = QString::fromStdString(respuesta.Texto());
  // The class depends on the code alone, whatever the command: a 421 is temporary after MAIL just
  // as after RCPT.
  const ClaseFallo clase = ClaseDeCodigo(respuesta.Codigo);
  // Binds the class and the server's reply, so each branch below chooses only the cause and the
  // wording. It captures by reference and must not outlive this call.
  auto fallo = [&](CausaFallo causa, const QString& descripcion) {
    return FalloCorreo(causa, descripcion, clase, texto);
  };
  switch (orden) {
    case OrdenSmtp::Mail:
      // A size declared in MAIL and refused: the message is too large.
      if (respuesta.Codigo == 552) {
        return fallo(CausaFallo::MensajeRechazado,
                     QStringLiteral("El servidor %1 rechazó el mensaje: %2").arg(destino, texto));
      }
      return fallo(CausaFallo::RemitenteRechazado,
                   QStringLiteral("El servidor %1 rechazó al remitente <%2>: %3")
                       .arg(destino, direccion, texto));
    case OrdenSmtp::Rcpt:
      return fallo(CausaFallo::DestinatarioRechazado,
                   QStringLiteral("El servidor %1 rechazó al destinatario <%2>: %3")
                       .arg(destino, direccion, texto));
    case OrdenSmtp::Data:
    case OrdenSmtp::FinDatos:
      return fallo(CausaFallo::MensajeRechazado,
                   QStringLiteral("El servidor %1 rechazó el mensaje: %2").arg(destino, texto));
    case OrdenSmtp::StartTls:
      return fallo(CausaFallo::Tls,
                   QStringLiteral("El servidor %1 no pudo iniciar TLS: %2").arg(destino, texto));
    // These have no cause of their own and share the protocol error below. Listing them instead of
    // using a default lets the compiler warn when a new OrdenSmtp is not handled.
    case OrdenSmtp::Saludo:
    case OrdenSmtp::Ehlo:
    case OrdenSmtp::Otra:
      break;
  }
  return fallo(CausaFallo::Protocolo,
               QStringLiteral("El servidor %1 respondió con un error: %2").arg(destino, texto));
}

FalloCorreo DescribirAjeno(LectorRespuestasSmtp::Estado estado, const std::string& linea,
                           bool sinFin, const QString& destino) {
  // The order matters: an oversized reply is described by the limits it broke, without quoting
  // `linea`, and `sinFin` is looked at only after that. What remains is a complete line that could
  // not be read as a reply.
  if (estado == LectorRespuestasSmtp::Estado::Desmedida) {
    return FalloCorreo(CausaFallo::Protocolo,
                       QStringLiteral("El servidor %1 no habla SMTP: dio una respuesta de más "
                                      "de %2 líneas o %3 KiB")
                           .arg(destino)
                           .arg(LectorRespuestasSmtp::kMaximoLineas)
                           .arg(LectorRespuestasSmtp::kMaximoBytes / 1024));
  }
  if (sinFin) {
    return FalloCorreo(CausaFallo::Protocolo,
                       QStringLiteral("El servidor %1 no habla SMTP: envió «%2…» sin terminar "
                                      "la línea en %3 bytes")
                           .arg(destino, Muestra(linea))
                           .arg(LectorRespuestasSmtp::kMaximoLineaSaludo));
  }
  return FalloCorreo(
      CausaFallo::Protocolo,
      QStringLiteral("El servidor %1 no habla SMTP: respondió «%2»").arg(destino, Muestra(linea)));
}
