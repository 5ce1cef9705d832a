#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cliente/configuracion/configuracion_correo.h"
#include "cliente/entrega/extensiones_smtp.h"
#include "cliente/entrega/flujo_smtp.h"
#include "cliente/entrega/respuesta_smtp.h"
#include "cliente/fallo_correo.h"

// What a session learns as it opens, step by step, for `cartero --comprobar`.
class ObservadorSesion {
 public:
  virtual ~ObservadorSesion() = default;
  virtual void Conectado(const QString& /*direccion*/) {}
  virtual void Saludo(const RespuestaSmtp& /*saludo*/) {}
  virtual void Presentado(const RespuestaSmtp& /*respuesta*/, bool /*helo*/) {}
  // After the handshake, also when the certificate is then refused.
  virtual void TlsIniciado(const DatosCertificado& /*certificado*/) {}
  // The reply to the QUIT that Despedirse said.
  virtual void Despedido(const RespuestaSmtp& /*respuesta*/) {}
};

// One SMTP conversation with the server of a profile: connecting, the
// greeting, EHLO (HELO when EHLO is refused) and TLS (implicit for smtps://;
// STARTTLS whenever offered, required with `usuario` or `tls = obligatorio`);
// then commands and their replies. The one reader of the server's replies is
// fed by this session's own reads. Every failure throws FalloCorreo with the
// operator's description; where the protocol still allows a command (a
// certificate refused after the handshake, TLS required but not offered, a
// greeting that refuses) QUIT is said first. A failure of the network closes
// the connection. The bytes go through `flujo` (a ConexionSmtp when none is
// given).
class SesionSmtp {
 public:
  using Reloj = FlujoSmtp::Reloj;

  explicit SesionSmtp(const ConfiguracionCorreo& configuracion,
                      ObservadorSesion* observador = nullptr,
                      std::unique_ptr<FlujoSmtp> flujo = nullptr);
  ~SesionSmtp();
  SesionSmtp(const SesionSmtp&) = delete;
  SesionSmtp& operator=(const SesionSmtp&) = delete;

  // Connects and gets the session ready for AUTH or MAIL.
  void Abrir();
  bool Abierta() const { return flujo_->Abierta(); }
  const ExtensionesSmtp& Extensiones() const { return extensiones_; }
  const ConfiguracionCorreo& Configuracion() const { return config_; }

  // Sends `orden` and CRLF, then overwrites the copy (it may hold a
  // credential; give it room for the CRLF, or the bytes are copied once more
  // into a buffer that fits, the first one overwritten); returns the reply,
  // whatever its code.
  RespuestaSmtp Orden(std::string orden);
  // Sends bytes as they are (pipelined commands, the message's data),
  // however few the peer takes at a time. Fails when it takes nothing for
  // `tiempo_espera`, or when `limite` passes: a peer that keeps taking a
  // byte now and then is given up all the same. Past `limite` the failure
  // says that `bytes` were not taken in `segundos`.
  void Enviar(std::string_view datos);
  void Enviar(std::string_view datos, Reloj::time_point limite, std::uint64_t bytes, int segundos);
  // The clock the session's deadlines are measured on.
  Reloj::time_point Ahora() const { return flujo_->Ahora(); }
  // The next reply, whole within `segundos` (`tiempo_espera` when 0): a
  // server that trickles it or never ends it is given up.
  RespuestaSmtp Respuesta(int segundos = 0);
  // Whether the idle connection still stands.
  bool Vigente() { return flujo_->Vigente(); }
  // Whether the last failure was the connection closed or reset by the
  // server (not a timeout, not a peer that is not SMTP): a new connection
  // may succeed.
  bool Perdida() const { return perdida_; }
  // QUIT, its reply awaited at most five seconds (or `tiempo_espera` when
  // shorter), then the connection closed. Never throws.
  void Despedirse();
  // Closes the connection without a word: after a timeout, or in the middle
  // of the data, where the server would take QUIT as more data.
  void Cortar();

  // The name given in EHLO: `dominio`; else this host's fully qualified name
  // (its name if dotted, or the canonical name it resolves to); else the
  // sender's domain. Never a bare single label, which servers that check it
  // refuse or score as spam.
  static QString NombreEhlo(const ConfiguracionCorreo& configuracion);

 private:
  bool ExigeTls() const;
  void Presentarse();
  void IniciarTls();
  // Describes `fallo`, closes the connection and throws.
  [[noreturn]] void FallarRed(const FalloRed& fallo, int segundos);
  // QUIT, then throws `fallo`.
  [[noreturn]] void Abandonar(const FalloCorreo& fallo);

  ConfiguracionCorreo config_;
  ObservadorSesion* observador_;
  QString nombreEhlo_;  // found out on the first connection
  std::unique_ptr<FlujoSmtp> flujo_;
  LectorRespuestasSmtp respuestas_;
  ExtensionesSmtp extensiones_;
  bool saludo_ = false;  // the next reply is the greeting
  bool perdida_ = false;

  static constexpr int kEsperaQuit = 5;  // seconds
};
