#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <vector>

#include "common/perfil.h"

// A real SMTP server for tests: Debian's aiosmtpd (tests/support/servidor_smtp.py
// run by /usr/bin/python3) on a free port of 127.0.0.1, storing every message
// it accepts in a temporary directory.
//
//   ServidorSmtp servidor(ServidorSmtp::Modo::Autenticacion);
//   Perfil perfil;
//   perfil.Poner("transporte", servidor.Url());
//   perfil.Poner("tls_ca", servidor.Certificado());
//   perfil.Poner("usuario", ServidorSmtp::kUsuario);
//   perfil.Poner("clave_comando", servidor.ClaveComando());
//   ... send ...
//   ASSERT_EQ(1u, servidor.Recibidos().size());
//   QByteArray bytes = servidor.Recibidos()[0].Datos();
//
// Modes: Plano offers no TLS; StartTls requires STARTTLS with a self-signed
// certificate for 127.0.0.1 made by the fixture (Certificado(); clients
// verify it through `tls_ca`); Autenticacion requires STARTTLS and AUTH as
// kUsuario with kClave; Smtps speaks TLS from the first byte with that
// certificate (Url() then starts with smtps://); Oauth requires STARTTLS and
// AUTH with a bearer token (XOAUTH2 or OAUTHBEARER) for kUsuario, the token
// being kClave, and answers LOGIN and PLAIN with "550 5.7.30"; Basura is not
// an SMTP server (it greets with an SSH banner), BasuraSinFin sends that
// banner without a line end, SaludoSinFin sends "220 " and 600 bytes without
// one. `opciones` go to the script as they are: {"--pipelining"} offers
// PIPELINING, {"--limite", "2000"} sets the SIZE limit, {"--sin-ehlo"} answers
// EHLO with 502 (HELO only), {"--sin-san"} makes the certificate without
// subjectAltName (the name only in its CN). Recipients named rechazar@,
// lleno@, grande@, temporal@, cortar@, lento@, goteo@, interminable@,
// tardio@ (the final dot answered after 1.5 seconds), hostil@ (a 451 whose
// text holds terminal escapes) and retener@ (see EsperarRetenido), and
// the sender prohibido@, make the server refuse or misbehave (see the
// script); it offers SIZE with a 32 MiB limit.
//
// Ordenes() lists what clients did, in order: "CONEXION" per connection,
// "EHLO <name>", "HELO <name>", "AUTH <mechanism>", "MAIL" (with --pipelining,
// "MAIL + " and the verbs already queued behind it), "RSET", "QUIT"; each is
// written before the server answers, so a client that got its reply finds it.
//
// The constructor waits at most 30 seconds for the server to listen and
// throws std::runtime_error (with the server's error output) otherwise. The
// destructor stops the server and waits for it, killing it after 5 seconds.
// The server also ends by itself when this process ends, however it ends,
// because it watches the pipe on its standard input. Not copyable.
class ServidorSmtp {
 public:
  enum class Modo {
    Plano,
    StartTls,
    Autenticacion,
    Oauth,
    Smtps,
    Basura,
    BasuraSinFin,
    SaludoSinFin
  };
  static constexpr const char* kUsuario = "ana";
  static constexpr const char* kClave = "clave de prueba ñ";

  // One message the server accepted.
  struct Recibido {
    QString Ruta;  // the .eml file: the message as received, CRLF line ends
    QString Remitente;
    QStringList Destinatarios;
    QString Usuario;  // the AUTH login, empty without AUTH
    QByteArray Datos() const;
  };

  // `nombreCertificado`, when given, is the only name the certificate holds
  // (it then does not match 127.0.0.1). `puerto` 0 takes a free one; another
  // listens there (a server that comes back where it was).
  explicit ServidorSmtp(Modo modo, const QString& nombreCertificado = {}, int puerto = 0,
                        const QStringList& opciones = {});
  ~ServidorSmtp();
  ServidorSmtp(const ServidorSmtp&) = delete;
  ServidorSmtp& operator=(const ServidorSmtp&) = delete;

  int Puerto() const { return puerto_; }
  // "smtp://127.0.0.1:<port>" (smtps:// in Smtps mode), for `transporte`.
  QString Url() const;
  // The certificate to trust; empty for Plano.
  QString Certificado() const;
  // A shell command that prints kClave, for the profile's `clave_comando`.
  static QString ClaveComando();
  // Messages accepted so far, oldest first.
  std::vector<Recibido> Recibidos() const;
  // The event log so far (see above).
  QStringList Ordenes() const;
  // Connections clients opened so far.
  int Conexiones() const;
  // Closes every open connection with a 421, as an idle timeout does, and
  // returns once the server has done so. Throws std::runtime_error when the
  // server does not confirm within 30 seconds.
  void CerrarConexiones();
  // A message to "retener@..." is stored and its final reply held back:
  // EsperarRetenido returns once the server holds one, Soltar lets the reply
  // go. Both throw std::runtime_error when the server does not answer
  // within 30 seconds.
  void EsperarRetenido();
  void Soltar();
  // Returns once the server has accepted `n` messages in all, however many
  // clients sent them. Throws std::runtime_error after 30 seconds.
  void EsperarRecibidos(int n);

 private:
  void Detener();

  Modo modo_;
  QTemporaryDir directorio_;
  pid_t pid_ = -1;
  int entrada_ = -1;  // the server's standard input; closing it stops it
  int salida_ = -1;   // the server's standard output
  int puerto_ = 0;
};

// A profile that sends through `servidor` as Cartero <cartero@example.org>,
// trusting its certificate, with `segundos` of `tiempo_espera` and no queue:
// the transport's own failures reach the caller (the queue is tested apart).
// Its `dominio` names the EHLO, which would otherwise be asked of the
// machine's resolver.
Perfil PerfilPara(const ServidorSmtp& servidor, int segundos = 5);

// `perfil` with kUsuario and the server's password command.
Perfil ConAutenticacion(Perfil perfil);

// A free loopback port with nothing listening on it, for refused-connection
// tests (the port is bound and released, so it is very unlikely to be reused
// at once).
int PuertoCerrado();

// A loopback port that never answers a connection: it listens with a queue of
// one pending connection, which the constructor fills and nobody accepts, so
// the kernel drops every later connection request unanswered, as an
// unreachable host would, and a client's connect only ends by its own timeout.
// Throws std::runtime_error when the port cannot be set up. Not copyable.
class PuertoMudo {
 public:
  PuertoMudo();
  ~PuertoMudo();
  PuertoMudo(const PuertoMudo&) = delete;
  PuertoMudo& operator=(const PuertoMudo&) = delete;

  int Puerto() const { return puerto_; }

 private:
  int oyente_ = -1;
  int ocupante_ = -1;  // the connection that fills the queue
  int puerto_ = 0;
};
