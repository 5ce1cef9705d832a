#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

// Why the network let a connection down, as a FlujoSmtp throws it; the
// session turns it into the operator's description (DescribirFalloRed).
struct FalloRed {
  enum class Tipo {
    Resolucion,   // getaddrinfo failed: Codigo is its EAI_* code, Errno its errno
    Conexion,     // no address took the connection: Errno of the last one
    Tiempo,       // the deadline passed
    Cortada,      // the peer closed or reset the connection: Errno, or 0 at end of file
    Tls,          // TLS could not be set up, or the handshake or a record failed:
                  // Detalle is the reason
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

// The bytes between the SMTP session and its server: one connection at a
// time, in the clear or under TLS. The real one is ConexionSmtp (a socket
// and OpenSSL); tests put a scripted peer here to show what a real server
// cannot do on demand (a short write, a reset in the middle of a reply, a
// clock that runs). Every call that waits takes a deadline on this stream's
// own clock (Ahora) and throws FalloRed when it passes or the network fails.
class FlujoSmtp {
 public:
  using Reloj = std::chrono::steady_clock;

  virtual ~FlujoSmtp() = default;

  // Closes any connection first. Returns the address that took the new
  // one, "[::1]:25" or "127.0.0.1:25", for reports.
  virtual QString Conectar(const QString& servidor, int puerto, int segundos) = 0;
  // TLS 1.2 or later over the connection, checked against `ca` (a PEM file;
  // empty: the system's store) and `servidor` (a name or an IP address). A
  // certificate that fails the check lets the handshake end, so that the
  // session can still say QUIT, and then throws FalloRed::Certificado.
  virtual void IniciarTls(const QString& servidor, const QByteArray& ca,
                          Reloj::time_point limite) = 0;
  virtual bool ConTls() const = 0;
  // The peer's certificate, once IniciarTls has run.
  virtual const DatosCertificado& Certificado() const = 0;
  // Writes some of `datos` (never none: waits until the peer takes at least
  // one byte) and returns how many bytes were taken.
  virtual std::size_t Escribir(std::string_view datos, Reloj::time_point limite) = 0;
  // Reads what is there, waiting for at least one byte; never returns 0.
  virtual std::size_t Recibir(char* bufer, std::size_t capacidad, Reloj::time_point limite) = 0;
  // Whether the idle connection still stands: a server that closed it (an
  // idle timeout) has sent its end, or a 421, which makes it readable.
  virtual bool Vigente() = 0;
  // Ends the connection at once, without a word.
  virtual void Cerrar() = 0;
  virtual bool Abierta() const = 0;
  // The clock every deadline above is measured on.
  virtual Reloj::time_point Ahora() const { return Reloj::now(); }
};
