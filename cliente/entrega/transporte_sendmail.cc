#include "cliente/entrega/transporte_sendmail.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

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

// Why `programa` cannot be run, if it cannot: the one rule of the sign-on
// and of the check. A folder passes access(X_OK), and would only fail at the
// first message.
std::optional<FalloCorreo> FalloPrograma(const QString& programa) {
  const QByteArray local = RutaLocal(programa);
  struct stat datos {};
  if (::stat(local.constData(), &datos) != 0) return ErrorNoEjecutable(programa, errno);
  if (!S_ISREG(datos.st_mode)) {
    return FalloCorreo(
        CausaFallo::Sendmail,
        QStringLiteral("«%1» no es un programa: %2").arg(programa, RazonNoRegular(datos.st_mode)));
  }
  if (::access(local.constData(), X_OK) != 0) return ErrorNoEjecutable(programa, errno);
  return std::nullopt;
}

}  // namespace

void TransporteSendmail::IniciarSesion() {
  if (auto fallo = FalloPrograma(programa_)) throw *fallo;
}

void ComprobarSendmail(const QString& programa, const LineaComprobacion& linea) {
  if (auto fallo = FalloPrograma(programa)) {
    linea(QStringLiteral("sendmail: FALLO: ") + fallo->Descripcion());
    throw *fallo;
  }
  linea(QStringLiteral("sendmail: «%1» existe y se puede ejecutar").arg(programa));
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
