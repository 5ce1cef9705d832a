#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <optional>

#include "common/error.h"
#include "mail/cola.h"

// One send of one message, as the log tells it. Never holds a password or a
// token: the texts are the envelope, the server's reply and descriptions of
// failures, none of which carry one.
struct AsientoEnvio {
  bool Enviado = false;
  bool Encolado = false;                      // kept in the outbox queue after a temporary failure
  ClaseFallo Clase = ClaseFallo::Permanente;  // of the failure, when not sent
  QString MessageId;                          // empty when never composed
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
//   no enviado (temporal) id=<...> ... error=32014 fallo="El servidor ..." tiempo=0.120s
// The first 20 recipients are named, then "y N más"; control characters
// become spaces and quotation marks in the reply are escaped, so that a text
// from outside can neither split the line nor fake a field. Pure function.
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
// for a permanent one.
class RegistroSyslog : public RegistroEnvios {
 public:
  void Anotar(const AsientoEnvio& asiento) override;
};

// The log line of an event of the outbox queue, in the same form:
//   cola entregado id=20261216-101530-k3x9qa de=<...> para=<...>
//   cola reintento id=... de=<...> para=<...> fallo="..."
// Pure function.
QString LineaSucesoCola(const SucesoCola& suceso);

// Writes LineaSucesoCola to the system log as RegistroSyslog does: info for a
// delivery or a move by the operator, warning while the message still waits,
// error once it is in fallidos.
void AnotarSucesoCola(const SucesoCola& suceso);
