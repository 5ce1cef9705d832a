#pragma once

#include <cstdint>
#include <memory>

#include "cliente/configuracion/configuracion_correo.h"
#include "cliente/entrega/autenticacion_smtp.h"
#include "cliente/entrega/flujo_smtp.h"
#include "cliente/entrega/transporte.h"

// Delivers through an SMTP server over one connection per session
// (SesionSmtp: EHLO, TLS, the certificate's checks). The recipients go in
// one transaction, pipelined (RFC 2920) when the server offers it, or in as
// many as it takes: at most RCPTMAX (LIMITS, RFC 9422) or the profile's
// `destinatarios_por_envio` each, and the rest in further ones when the
// server refuses a recipient only for the transaction's length
// (EsLimiteDestinatarios); after MAILMAX transactions a new connection.
// If the server refuses the sender or any recipient for another reason, no
// data is sent in that transaction, it is reset and the delivery fails;
// those of earlier transactions were told to MensajeCompuesto::AlEntregar.
// A message larger than the server's SIZE is refused before MAIL (before
// AUTH when the message's delivery opens the connection, or
// IniciarSesionPara was told its size). The data must all be taken within `tiempo_espera` plus a
// second per KiB. Never waits more than `tiempo_espera` seconds for a connection or for a whole
// reply, except for the reply to the final dot, which may take ten minutes (RFC 5321, 4.5.3.2.6) or
// `tiempo_espera` when that is longer; a peer whose replies are not SMTP (or never end) is a
// permanent failure.
class TransporteSmtp : public Transporte {
 public:
  // `flujo`: the bytes' way to the server (a ConexionSmtp when none is given).
  explicit TransporteSmtp(ConfiguracionCorreo configuracion,
                          std::unique_ptr<FlujoSmtp> flujo = nullptr);
  ~TransporteSmtp() override;
  TransporteSmtp(const TransporteSmtp&) = delete;
  TransporteSmtp& operator=(const TransporteSmtp&) = delete;

  // Connects, says EHLO, starts TLS and, when a user is set, runs
  // `clave_comando` (only once the server offered AUTH) and authenticates;
  // keeps the connection. Throws CausaFallo::Clave, CausaFallo::Conexion,
  // CausaFallo::Tls, CausaFallo::Autenticacion or CausaFallo::Protocolo with the
  // server's reply code and text.
  void IniciarSesion() override;
  // The same, but when the server's SIZE is below `tamano` the connection is
  // kept without AUTH and `clave_comando` is not run: the next Entregar of a
  // message that large refuses it as it would, and one that fits signs on.
  void IniciarSesionPara(std::uint64_t tamano) override;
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

  // The least wait for the reply to the final dot, in seconds.
  static constexpr int kEsperaFinDatos = 600;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
