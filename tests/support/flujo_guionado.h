#pragma once

#include <cstddef>
#include <deque>
#include <string>

#include "cliente/configuracion/configuracion_correo.h"
#include "cliente/entrega/flujo_smtp.h"

// A scripted SMTP peer in the process, for what a real server cannot do on
// demand: take a few bytes per write, reset the connection in the middle of
// a reply, let a clock run for hours. Its clock starts at zero and moves
// only when the script says time passes; every deadline the client gives is
// judged on it, so nothing waits.
//
//   auto flujo = std::make_unique<FlujoGuionado>();
//   FlujoGuionado& par = *flujo;
//   par.Envia("220 hola\r\n").Envia("250 hola\r\n");
//   SesionSmtp sesion(configuracion, nullptr, std::move(flujo));
//   sesion.Abrir();
//   EXPECT_EQ("EHLO ...\r\n", par.Recibido);
//
// Reads take the script's steps in order: bytes (a read returns at most
// what the client's buffer holds, the rest stays for the next one), a
// reset, or a TLS handshake that fails. A read with the script spent is an
// end of file. IniciarTls succeeds unless the next step is a failed
// handshake.
class FlujoGuionado : public FlujoSmtp {
 public:
  // The peer sends `bytes`, `segundos` after the client starts waiting.
  FlujoGuionado& Envia(std::string bytes, int segundos = 0);
  // The next read fails: the connection is reset (errno `error`).
  FlujoGuionado& Corta(int error);
  // The next IniciarTls fails with `fallo` instead of succeeding.
  FlujoGuionado& FallaTls(FalloRed fallo);

  QString Conectar(const QString& servidor, int puerto, int segundos) override;
  void IniciarTls(const QString& servidor, const QByteArray& ca, Reloj::time_point limite) override;
  bool ConTls() const override { return tls_; }
  const DatosCertificado& Certificado() const override { return certificado_; }
  std::size_t Escribir(std::string_view datos, Reloj::time_point limite) override;
  std::size_t Recibir(char* bufer, std::size_t capacidad, Reloj::time_point limite) override;
  bool Vigente() override { return abierta_ && Vigencia; }
  void Cerrar() override;
  bool Abierta() const override { return abierta_; }
  Reloj::time_point Ahora() const override { return ahora_; }

  // Every byte the client wrote, over all connections.
  std::string Recibido;
  // Each write takes at most this many bytes (0: all of them).
  std::size_t MaximoPorEscritura = 0;
  // Time each write takes on the clock, however many bytes it takes.
  std::chrono::milliseconds DuracionEscritura{0};
  // What Vigente says of an open connection.
  bool Vigencia = true;
  int Conexiones = 0;
  int Escrituras = 0;
  // Whether the script was read to its end.
  bool Agotado() const { return pasos_.empty(); }

 private:
  struct Paso {
    enum class Tipo { Bytes, Corte, FalloTls } Que;
    std::string Bytes;
    std::chrono::milliseconds Espera{0};
    FalloRed Fallo{FalloRed::Tipo::Cortada, 0, 0, {}};
  };

  std::deque<Paso> pasos_;
  Reloj::time_point ahora_{};
  bool abierta_ = false;
  bool tls_ = false;
  DatosCertificado certificado_;
};

// A profile for a session over a FlujoGuionado: smtp://127.0.0.1:25, sender
// cartero@example.org, `segundos` of `tiempo_espera`, no queue, and
// "equipo.example.org" in EHLO (the machine's own name would depend on its
// resolver).
ConfiguracionCorreo ConfiguracionGuionada(int segundos = 5);
