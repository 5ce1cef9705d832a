/*
 * Delivers a message by running a local sendmail program and writing the text to its standard
 * input. IniciarSesion only checks that the program can be executed; each Entregar starts a new
 * process, waits for it and reads the outcome from its result. Returning normally means delivery
 * was accepted, while a bad outcome throws with a class that says whether a retry may help. The
 * checks on the result depend on their order.
 */
#include "mail/transporte_sendmail.h"

#include <unistd.h>

#include <cerrno>

#include "common/error.h"
#include "mail/errores_correo.h"
#include "mail/proceso.h"
#include "mail/sistema.h"

namespace {

constexpr int kSalidaTemporal = 75;  // EX_TEMPFAIL of sysexits.h

QString PrimeraLinea(const QByteArray& texto) {
  // Trimming before taking the line skips blank lines at the start of the output; the cut at 300
  // characters keeps the error description short.
  const QString linea = QString::fromUtf8(texto).trimmed().section(u'\n', 0, 0).trimmed();
  return linea.left(300);
}

}  // namespace

void TransporteSendmail::IniciarSesion() {
  // An early check, so that a bad path fails at sign-on. The program may still disappear later,
  // which is why Entregar checks the start again.
  if (::access(RutaLocal(programa_).constData(), X_OK) != 0) {
    throw ErrorEjecucion(kErrorCorreoSendmail,
                         QStringLiteral("No se puede ejecutar el programa sendmail «%1»: %2")
                             .arg(programa_, RazonSistema(errno)));
  }
}

void TransporteSendmail::Entregar(const MensajeCompuesto& mensaje) {
  // With -i a line holding a single dot does not end the message, -f sets the envelope sender, and
  // "--" ends the options, so that a recipient starting with "-" is not taken for one.
  std::vector<QByteArray> argumentos{RutaLocal(programa_), "-i", "-f", mensaje.Remitente.toUtf8(),
                                     "--"};
  for (const QString& destinatario : mensaje.Destinatarios) {
    argumentos.push_back(destinatario.toUtf8());
  }
  const ResultadoProceso r = EjecutarProceso(
      argumentos,
      [&](Sumidero& destino) { CopiarMensaje(*mensaje.Abrir(FinLinea::Lf, false), destino); },
      segundos_);

  const QString errores = PrimeraLinea(r.Errores);
  const QString detalle = errores.isEmpty() ? QString() : QStringLiteral(": ") + errores;
  // Must come first: a program that never started leaves Terminado false and would otherwise be
  // reported as ended by signal 0.
  if (r.ErrorInicio != 0) {
    throw ErrorEjecucion(kErrorCorreoSendmail,
                         QStringLiteral("No se puede ejecutar el programa sendmail «%1»: %2")
                             .arg(programa_, RazonSistema(r.ErrorInicio)));
  }
  // Tested before the signal, since a program killed for lack of progress would otherwise look
  // like one that died by itself.
  if (r.TiempoAgotado) {
    throw ErrorEjecucion(kErrorCorreoSendmail,
                         QStringLiteral("El programa sendmail «%1» no respondió en %2 segundos")
                             .arg(programa_)
                             .arg(segundos_),
                         ClaseFallo::Temporal);
  }
  // Comes before the input check because a program that gives up early may also stop reading, and
  // its status and error text explain more. Status 75 is temporary; any other, such as 67, is
  // permanent.
  if (r.Terminado && r.Codigo != 0) {
    throw ErrorEjecucion(
        kErrorCorreoSendmail,
        QStringLiteral("El programa sendmail «%1» terminó con el estado %2%3")
            .arg(programa_)
            .arg(r.Codigo)
            .arg(detalle),
        r.Codigo == kSalidaTemporal ? ClaseFallo::Temporal : ClaseFallo::Permanente);
  }
  if (!r.Terminado) {
    throw ErrorEjecucion(kErrorCorreoSendmail,
                         QStringLiteral("El programa sendmail «%1» terminó por la señal %2%3")
                             .arg(programa_)
                             .arg(r.Senal)
                             .arg(detalle),
                         ClaseFallo::Temporal);
  }
  // Here the program ended with status 0, yet it did not take the whole message, so the status
  // cannot count as a delivery.
  if (r.EntradaCortada) {
    throw ErrorEjecucion(kErrorCorreoSendmail,
                         QStringLiteral("El programa sendmail «%1» terminó sin leer el mensaje "
                                        "entero%2")
                             .arg(programa_, detalle));
  }
}
