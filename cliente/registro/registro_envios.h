#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <optional>

#include "common/error.h"

// One send of one message, as the log tells it. Never holds a password or a
// token: the texts are the envelope, the server's reply and descriptions of
// failures, none of which carry one.
struct AsientoEnvio {
  bool Enviado = false;
  bool Encolado = false;                      // kept in the outbox queue after a temporary failure
  ClaseFallo Clase = ClaseFallo::Permanente;  // of the failure, when not sent
  QString MessageId;                          // empty when never composed
  QString IdCola;                             // the queue's identifier, when kept there
  QString Remitente;                          // envelope sender
  QStringList Destinatarios;                  // envelope recipients
  // Bytes with CR LF line ends, as SMTP's SIZE counts them, when composed.
  std::optional<std::uint64_t> Tamano;
  QString Respuesta;  // the transport's proof of delivery, or the failure's description
  int NumeroError = 0;
  std::chrono::milliseconds Duracion{0};
};

// The log line of `asiento`, one line of `clave=valor` after the outcome:
//   enviado id=<...> de=<...> para=<a>,<b> tamaño=1532 respuesta="250 ..." tiempo=0.532s
//   en cola id=<...> cola=20261216-101530-k3x9qa de=<...> ... fallo="..." tiempo=0.120s
//   no enviado (temporal) id=<...> ... error=32014 fallo="El servidor ..." tiempo=0.120s
// The first 20 recipients are named, then "y N más"; control characters
// are shown escaped (EscaparControles) and quotation marks in the reply are
// escaped, so that a text from outside can neither split the line nor fake a
// field. Pure function.
QString LineaRegistro(const AsientoEnvio& asiento);

// Where the mail component writes one line per message when the profile's
// `registro` asks for it.
class RegistroEnvios {
 public:
  virtual ~RegistroEnvios() = default;
  virtual void Anotar(const AsientoEnvio& asiento) = 0;
};

// The system log: facility mail, ident "cartero" with the process id;
// priority info for a message sent, warning for a temporary failure, error
// for a permanent one. When the system log cannot be reached, its first line
// says so on standard error (AvisoSinRegistro), since the lines are lost.
class RegistroSyslog : public RegistroEnvios {
 public:
  void Anotar(const AsientoEnvio& asiento) override;

 private:
  bool comprobado_ = false;
};

// Where the system log listens.
constexpr char kRutaRegistroSistema[] = "/dev/log";

// Whether a system log listens at `ruta` (a datagram or stream socket that
// accepts a connection). syslog(3) drops every line silently when none does.
bool RegistroSistemaAlcanzable(const char* ruta = kRutaRegistroSistema);

// The line that says, once per run of `programa`, that its log lines are
// lost: "cartero: no hay registro del sistema (/dev/log); ...".
QString AvisoSinRegistro(const QString& programa);

// The pieces every log line of cartero is made of, for the queue's lines.
// A text from outside as a field value: quotation marks and backslashes are
// escaped with a backslash and control characters shown escaped
// (EscaparControles), so that it can neither split the line nor fake a field.
QString CampoRegistro(const QString& texto);
// " de=<...> para=<...>,<...>": the first 20 recipients named, the rest counted.
QString SobreRegistro(const QString& remitente, const QStringList& destinatarios);
// Writes one line to the system log: facility mail, ident "cartero" with the
// process id, at `prioridad` (LOG_INFO, LOG_WARNING, LOG_ERR).
void EscribirRegistroSistema(int prioridad, const QString& linea);
