#pragma once

#include <memory>

#include "mail/configuracion_correo.h"
#include "mail/transporte.h"

// Delivers through an SMTP server with libcurl: smtp:// with STARTTLS whenever
// the server offers it (required when the profile gives a user or
// `tls = obligatorio`), or smtps:// with implicit TLS. Certificates are always
// verified (against `tls_ca` when given). All recipients go in one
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
  // Sends the message as libcurl pulls it from a LectorMensaje (no copy on
  // disk; its size, known in advance, goes in SIZE=). Throws the errors
  // above, kErrorCorreoRemitenteRechazado, kErrorCorreoDestinatarioRechazado,
  // kErrorCorreoMensajeRechazado, or kErrorCorreoAdjunto when an attachment
  // cannot be read (the transfer is then cut before the final dot).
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
