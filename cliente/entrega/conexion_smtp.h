#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <string>
#include <string_view>

#include "cliente/entrega/flujo_smtp.h"
#include "cliente/entrega/resolucion_nombres.h"

struct ssl_st;
struct ssl_ctx_st;

// One TCP connection to an SMTP server, in the clear or under TLS. The socket
// is non-blocking: a wait is a poll() bounded by the deadline.
class ConexionSmtp : public FlujoSmtp {
 public:
  // `resolutor` answers for the server's name (getaddrinfo unless a test
  // gives its own).
  explicit ConexionSmtp(Resolutor resolutor = ::getaddrinfo) : resolutor_(std::move(resolutor)) {}
  ~ConexionSmtp() override;
  ConexionSmtp(const ConexionSmtp&) = delete;
  ConexionSmtp& operator=(const ConexionSmtp&) = delete;

  // Resolves `servidor` within `segundos` (a resolver that has not answered
  // by then is FalloRed::Resolucion with EAI_AGAIN) and tries each of its
  // addresses in the resolver's order (IPv6 before IPv4 where the host has
  // both), each within `segundos`.
  QString Conectar(const QString& servidor, int puerto, int segundos) override;
  // With SNI for a host name. The name is matched against the certificate's
  // subjectAltName only (RFC 6125): a certificate without one does not
  // match on its CN. Renegotiation is refused. Any step of the set-up that
  // fails is FalloRed::Tls before a byte of the handshake is sent.
  void IniciarTls(const QString& servidor, const QByteArray& ca, Reloj::time_point limite) override;
  bool ConTls() const override { return tls_ != nullptr; }
  const DatosCertificado& Certificado() const override { return certificado_; }
  std::size_t Escribir(std::string_view datos, Reloj::time_point limite) override;
  std::size_t Recibir(char* bufer, std::size_t capacidad, Reloj::time_point limite) override;
  bool Vigente() override;
  void Cerrar() override;
  bool Abierta() const override { return socket_ >= 0; }

  // For tests: IniciarTls takes the OpenSSL set-up call named `paso`
  // ("SSL_set1_host") as failed, as it would if OpenSSL refused it.
  void FallarPasoTls(std::string paso) { pasoFallido_ = std::move(paso); }
  // For tests: takes over a connected socket, as Conectar would leave it.
  void Adoptar(int socket);

 private:
  void Esperar(short eventos, Reloj::time_point limite);
  // Turns an OpenSSL result that is not success into a wait, or throws
  // FalloRed.
  void EsperarTls(int resultado, Reloj::time_point limite);
  void LeerCertificado();
  // Throws FalloRed::Tls naming `paso` unless `hecho`.
  void Preparado(bool hecho, const char* paso);

  Resolutor resolutor_;
  int socket_ = -1;
  ssl_ctx_st* contexto_ = nullptr;
  ssl_st* tls_ = nullptr;
  DatosCertificado certificado_;
  std::string pasoFallido_;
};
