#pragma once

#include <QString>
#include <exception>
#include <string>

#include "common/codigos_salida.h"
#include "common/error.h"

// What failed in the mail client, so that whoever shows the failure can name
// it in its own terms (the mail component gives each its own error number).
enum class CausaFallo {
  Configuracion,          // the profile is missing a setting or is malformed
  Clave,                  // the password or token command failed or printed nothing
  Conexion,               // the server cannot be reached, refused, dropped or timed out
  Tls,                    // TLS cannot be set up or the certificate is not trusted
  Autenticacion,          // the server refused the user name, password or token
  RemitenteRechazado,     // MAIL FROM refused
  DestinatarioRechazado,  // RCPT TO refused
  MensajeRechazado,       // DATA or the message itself refused
  Protocolo,              // any other SMTP failure, or a peer that is not SMTP
  Buzon,                  // the Maildir outbox cannot be created or written
  Sendmail,               // the sendmail command cannot be started, failed or timed out
  Composicion,            // the message cannot be composed or written
  Adjunto,                // an attachment is missing, unreadable or not a regular file
  Cola,                   // the outbox queue cannot be created, read or written
};

// TipoFallo, the three kinds of failure a caller acts on differently, is in
// common/codigos_salida.h with the exit status of each.

// A failure of the mail client: its cause, whether it may pass when retried,
// a Spanish description built where the cause is known (the path, the server,
// the recipient) and, when a server refused, its reply as it gave it.
class FalloCorreo : public std::exception {
 public:
  FalloCorreo(CausaFallo causa, QString descripcion, ClaseFallo clase = ClaseFallo::Permanente,
              QString respuesta = {});

  CausaFallo Causa() const { return causa_; }
  ClaseFallo Clase() const { return clase_; }
  TipoFallo Tipo() const;
  const QString& Descripcion() const { return descripcion_; }
  // The server's reply ("535 5.7.8 ..."), empty when no server answered.
  const QString& Respuesta() const { return respuesta_; }
  // Whether the failure is about the session (reaching the server, TLS,
  // signing on) rather than about the message being sent.
  bool DeSesion() const;
  const char* what() const noexcept override { return utf8_.c_str(); }

 private:
  CausaFallo causa_;
  ClaseFallo clase_;
  QString descripcion_;
  QString respuesta_;
  std::string utf8_;
};
