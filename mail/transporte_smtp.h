#pragma once

#include <memory>

#include "mail/configuracion_correo.h"
#include "mail/transporte.h"

// Delivers through an SMTP server. libcurl connects, says EHLO, starts TLS
// (smtp:// with STARTTLS whenever the server offers it, required when the
// profile gives a user or `tls = obligatorio`; smtps:// with implicit TLS),
// verifies the certificate (against `tls_ca` when given), authenticates and,
// at the end, says QUIT. MAIL, RCPT and DATA go over that connection through
// curl_easy_send/recv: libcurl's own upload examines the message a byte at a
// time, which took longer than composing it. All recipients go in one
// transaction: if the server refuses the sender or any recipient, no DATA is
// sent and the delivery fails. Never waits more than `tiempo_espera` seconds
// for a connection or a reply.
class TransporteSmtp : public Transporte {
 public:
  explicit TransporteSmtp(ConfiguracionCorreo configuracion);
  ~TransporteSmtp() override;
  TransporteSmtp(const TransporteSmtp&) = delete;
  TransporteSmtp& operator=(const TransporteSmtp&) = delete;

  // Runs `clave_comando` when a user is set, then connects, says EHLO,
  // starts TLS and authenticates, and says QUIT. Throws kErrorCorreoClave,
  // kErrorCorreoConexion, kErrorCorreoTls, kErrorCorreoAutenticacion or
  // kErrorCorreoSmtp with the server's reply code and text.
  void IniciarSesion() override;
  // Sends the message as it is read from a LectorMensaje (no copy on disk;
  // its size, known in advance, goes in SIZE= when the server offers it).
  // Throws the errors above, kErrorCorreoRemitenteRechazado,
  // kErrorCorreoDestinatarioRechazado, kErrorCorreoMensajeRechazado, or
  // kErrorCorreoAdjunto when an attachment cannot be read (the connection is
  // then closed before the final dot, so the server drops the message).
  void Entregar(const MensajeCompuesto& mensaje) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs `orden` with /bin/sh -c and returns the first line of its output,
// without its line end. Throws kErrorCorreoClave when the command cannot run,
// fails, takes more than `segundos` or prints nothing; the description never
// holds the command's output.
QByteArray LeerClave(const QString& orden, int segundos);
