/*
 * Delivers a message by running a local sendmail program and judging how it ended. IniciarSesion
 * only tests that the program can be executed; Entregar starts it anew for each message, streams
 * the text to it and either returns or throws.
 */
#include "cliente/entrega/transporte_sendmail.h"

#include <unistd.h>

#include <cerrno>

#include "cliente/entrega/proceso.h"
#include "cliente/fallo_correo.h"
#include "common/codigos_salida.h"
#include "common/descriptor.h"
#include "common/directorios.h"
#include "common/disco.h"
#include "common/error.h"

namespace {

FalloCorreo ErrorNoEjecutable(const QString& programa, int error) {
  return FalloCorreo(CausaFallo::Sendmail,
                     QStringLiteral("No se puede ejecutar el programa sendmail «%1»: %2")
                         .arg(programa, RazonSistema(error)));
}

}  // namespace

void TransporteSendmail::IniciarSesion() {
  if (::access(RutaLocal(programa_).constData(), X_OK) != 0) {
    throw ErrorNoEjecutable(programa_, errno);
  }
}

void TransporteSendmail::Entregar(const MensajeCompuesto& mensaje) {
  // With -i a line holding a single dot does not end the message, so the text goes without
  // dot-stuffing. The "--" keeps a recipient that begins with a hyphen from being read as an
  // option.
  std::vector<QByteArray> argumentos{RutaLocal(programa_), "-i", "-f", mensaje.Remitente.toUtf8(),
                                     "--"};
  for (const QString& destinatario : mensaje.Destinatarios) {
    argumentos.push_back(destinatario.toUtf8());
  }
  const ResultadoProceso r = EjecutarProceso(
      argumentos,
      [&](Sumidero& destino) { CopiarMensaje(*mensaje.Abrir(FinLinea::Lf, false), destino); },
      segundos_);

  // Checked first, because a program that did not start has no exit status to explain.
  if (r.ErrorInicio != 0) throw ErrorNoEjecutable(programa_, r.ErrorInicio);
  const QString motivo = MotivoFallo(r, segundos_);
  if (motivo.isEmpty()) return;
  // A timeout, a signal or EX_TEMPFAIL may pass on a later try.
  const bool temporal = r.TiempoAgotado || !r.Terminado || r.Codigo == kSalidaTemporal;
  throw FalloCorreo(CausaFallo::Sendmail,
                    QStringLiteral("El programa sendmail «%1» %2").arg(programa_, motivo),
                    temporal ? ClaseFallo::Temporal : ClaseFallo::Permanente);
}
