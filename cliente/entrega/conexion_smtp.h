#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "cliente/entrega/resolucion_nombres.h"

struct ssl_st;
struct ssl_ctx_st;

// Why the network let a connection down, as ConexionSmtp throws it; the
// session turns it into the operator's description (DescribirFalloRed).
struct FalloRed {
  enum class Tipo {
    Resolucion,   // getaddrinfo failed: Codigo is its EAI_* code, Errno its errno
    Conexion,     // no address took the connection: Errno of the last one
    Tiempo,       // the deadline passed
    Cortada,      // the peer closed or reset the connection: Errno, or 0 at end of file
    Tls,          // the TLS handshake or a record failed: Detalle is OpenSSL's reason
    Certificado,  // the handshake ended but the certificate is not trusted: Codigo
                  // is X509_V_ERR_*, Detalle its text
  };
  Tipo Que;
  int Codigo = 0;
  int Errno = 0;
  std::string Detalle;
};

// What the server's certificate says, for `cartero --comprobar`.
struct DatosCertificado {
  QString Sujeto;             // "CN=smtp.example.org"
  QString Emisor;             // "C=US, O=Let's Encrypt, CN=R3"
  QString Caducidad;          // "2027-03-01 12:00:00 UTC"
  QString Version;            // "TLSv1.3"
  QString Cifrado;            // "TLS_AES_256_GCM_SHA384"
  int Verificacion = 0;       // X509_V_OK (0) or the X509_V_ERR_* code
  QString TextoVerificacion;  // OpenSSL's text for it
};

// One TCP connection to an SMTP server, in the clear or under TLS. Every call
// takes a deadline and throws FalloRed when it passes or the network fails.
// The socket is non-blocking: a wait is a poll() bounded by the deadline.
class ConexionSmtp {
 public:
  using Reloj = std::chrono::steady_clock;

  // `resolutor` answers for the server's name (getaddrinfo unless a test
  // gives its own).
  explicit ConexionSmtp(Resolutor resolutor = ::getaddrinfo) : resolutor_(std::move(resolutor)) {}
  ~ConexionSmtp();
  ConexionSmtp(const ConexionSmtp&) = delete;
  ConexionSmtp& operator=(const ConexionSmtp&) = delete;

  // Resolves `servidor` within `segundos` (a resolver that has not answered
  // by then is FalloRed::Resolucion with EAI_AGAIN) and tries each of its
  // addresses in the resolver's order (IPv6 before IPv4 where the host has
  // both), each within `segundos`.
  // Returns the address that took the connection, "[::1]:25" or
  // "127.0.0.1:25", for reports.
  QString Conectar(const QString& servidor, int puerto, int segundos);
  // TLS 1.2 or later over the connection, with SNI for a host name. The
  // certificate is checked against `ca` (a PEM file) or the system's store,
  // and against `servidor` (a name or an IP address). A certificate that
  // fails the check lets the handshake end, so that the session can still
  // say QUIT, and then throws FalloRed::Certificado.
  void IniciarTls(const QString& servidor, const QByteArray& ca, Reloj::time_point limite);
  bool ConTls() const { return tls_ != nullptr; }
  // The peer's certificate, once IniciarTls has run.
  const DatosCertificado& Certificado() const { return certificado_; }

  // Writes all of `datos`; fails when the peer takes nothing for
  // `segundos` (a slow link may take longer over a large block, as long as
  // it keeps taking bytes).
  void Enviar(std::string_view datos, int segundos);
  // Reads what is there, waiting for at least one byte; never returns 0.
  std::size_t Recibir(char* bufer, std::size_t capacidad, Reloj::time_point limite);
  // Whether the idle connection still stands: a server that closed it (an
  // idle timeout) has sent its end, or a 421, which makes it readable.
  bool Vigente();
  // Ends the connection at once, without a word.
  void Cerrar();
  bool Abierta() const { return socket_ >= 0; }

 private:
  void Esperar(short eventos, Reloj::time_point limite);
  // Turns an OpenSSL result that is not success into a wait, or throws
  // FalloRed.
  void EsperarTls(int resultado, Reloj::time_point limite);
  void LeerCertificado();

  Resolutor resolutor_;
  int socket_ = -1;
  ssl_ctx_st* contexto_ = nullptr;
  ssl_st* tls_ = nullptr;
  DatosCertificado certificado_;
};
