#pragma once

#include <memory>

#include "cliente/configuracion/configuracion_correo.h"
#include "cliente/entrega/transporte.h"

// Delivers through an SMTP server over one connection per session. libcurl
// connects, says EHLO (with `dominio`, or this host's fully qualified name),
// starts TLS (smtp:// with STARTTLS whenever the server offers it, required
// when the profile gives a user or `tls = obligatorio`; smtps:// with
// implicit TLS) and verifies the certificate (against `tls_ca` when given).
// AUTH (PLAIN, LOGIN, XOAUTH2 or OAUTHBEARER, per `autenticacion`), MAIL,
// RCPT, DATA, RSET and QUIT go over that connection through
// curl_easy_send/recv: libcurl takes its credentials before it connects, and
// its own upload examines the message a byte at a time, which took longer
// than composing it. All recipients go in one transaction: if the server
// refuses the sender or any recipient, no DATA is sent, the transaction is
// reset and the delivery fails. Never waits more than `tiempo_espera` seconds
// for a connection or for a whole reply; a peer whose replies are not SMTP
// (or never end) is a permanent failure.
class TransporteSmtp : public Transporte {
 public:
  explicit TransporteSmtp(ConfiguracionCorreo configuracion);
  ~TransporteSmtp() override;
  TransporteSmtp(const TransporteSmtp&) = delete;
  TransporteSmtp& operator=(const TransporteSmtp&) = delete;

  // Connects, says EHLO, starts TLS and, when a user is set, runs
  // `clave_comando` (only once the server offered AUTH) and authenticates;
  // keeps the connection. Throws CausaFallo::Clave, CausaFallo::Conexion,
  // CausaFallo::Tls, CausaFallo::Autenticacion or CausaFallo::Protocolo with the
  // server's reply code and text.
  void IniciarSesion() override;
  // Sends the message as it is read from a LectorMensaje (no copy on disk;
  // its size, known in advance, goes in SIZE= when the server offers it).
  // Throws the errors above, CausaFallo::RemitenteRechazado,
  // CausaFallo::DestinatarioRechazado, CausaFallo::MensajeRechazado, or
  // CausaFallo::Adjunto when an attachment cannot be read (the connection is
  // then closed before the final dot, so the server drops the message).
  // Connects first when there is no connection.
  void Entregar(const MensajeCompuesto& mensaje) override;
  // QUIT, waiting for its reply at most five seconds (or `tiempo_espera`
  // when shorter). Also done on destruction.
  void CerrarSesion() override;
  // The reply to the last message's final dot: "250 2.0.0 Ok: queued as ...".
  QString Constancia() const override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// What `clave_comando` prints: a password, or an OAuth 2.0 access token.
enum class Secreto { Contrasena, Token };

// Runs `orden` with /bin/sh -c and returns the first line of its output,
// without its line end. Throws CausaFallo::Clave when the command cannot run,
// fails, takes more than `segundos` or prints nothing; the description names
// the `secreto` and never holds the command's output.
QByteArray LeerClave(const QString& orden, int segundos, Secreto secreto = Secreto::Contrasena);
