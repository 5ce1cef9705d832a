// The real connection: TLS set-up and its checks, against loopback sockets
// and the real test server (tests/support/servidor_smtp.h).
#include "cliente/entrega/conexion_smtp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <optional>
#include <string>

#include "tests/support/servidor_smtp.h"

namespace {

// A connected loopback pair: `Cliente` non-blocking, as Conectar leaves it.
struct ParLocal {
  ParLocal() {
    oyente = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in d{};
    d.sin_family = AF_INET;
    d.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t largo = sizeof d;
    if (::bind(oyente, reinterpret_cast<sockaddr*>(&d), sizeof d) != 0 ||
        ::listen(oyente, 1) != 0 ||
        ::getsockname(oyente, reinterpret_cast<sockaddr*>(&d), &largo) != 0) {
      return;
    }
    cliente = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(cliente, reinterpret_cast<sockaddr*>(&d), sizeof d) != 0) return;
    servidor = ::accept4(oyente, nullptr, nullptr, SOCK_CLOEXEC);
    ::fcntl(cliente, F_SETFL, O_NONBLOCK);
  }
  ~ParLocal() {
    for (const int s : {oyente, cliente, servidor}) {
      if (s >= 0) ::close(s);
    }
  }
  // Hands the client's end to `conexion`, which then closes it.
  void Entregar(ConexionSmtp& conexion) {
    conexion.Adoptar(cliente);
    cliente = -1;
  }
  // Whether the server's end has had any byte.
  bool ServidorRecibio() const {
    char c;
    return ::recv(servidor, &c, 1, MSG_DONTWAIT | MSG_PEEK) > 0;
  }
  int oyente = -1;
  int cliente = -1;
  int servidor = -1;
};

std::optional<FalloRed> IniciarTls(ConexionSmtp& conexion, const QString& nombre,
                                   const QByteArray& ca = {}) {
  try {
    conexion.IniciarTls(nombre, ca, FlujoSmtp::Reloj::now() + std::chrono::seconds(60));
    return std::nullopt;
  } catch (const FalloRed& fallo) {
    return fallo;
  }
}

// Each call that sets up TLS may fail (no memory, a name OpenSSL will not
// take): the session must not go on with that check missing, and nothing
// reaches the server.
TEST(ConexionSmtpTls, FalloAlPrepararTlsEsUnFalloAntesDelSaludo) {
  // Only for a certificate file that OpenSSL would take.
  const ServidorSmtp servidor(ServidorSmtp::Modo::StartTls);
  const QByteArray ca = QFile::encodeName(servidor.Certificado());
  struct Caso {
    const char* paso;
    const char* nombre;
    bool conCa;  // with `tls_ca`, which loads that file instead of the system's store
  };
  const Caso casos[] = {
      {"SSL_CTX_new", "127.0.0.1", false},
      {"SSL_CTX_set_min_proto_version", "127.0.0.1", false},
      {"SSL_CTX_set_default_verify_paths", "127.0.0.1", false},
      {"SSL_CTX_load_verify_locations", "127.0.0.1", true},
      {"SSL_new", "127.0.0.1", false},
      {"X509_VERIFY_PARAM_set1_ip_asc", "127.0.0.1", false},
      {"X509_VERIFY_PARAM_set1_ip_asc", "::1", true},
      {"SSL_set1_host", "smtp.example.org", false},
      {"SSL_set_tlsext_host_name", "smtp.example.org", true},
      {"SSL_set_fd", "smtp.example.org", false},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(std::string(caso.paso) + " " + caso.nombre + (caso.conCa ? " con ca" : ""));
    ParLocal par;
    ASSERT_GE(par.servidor, 0);
    ConexionSmtp conexion;
    par.Entregar(conexion);
    conexion.FallarPasoTls(caso.paso);
    const auto fallo = IniciarTls(conexion, caso.nombre, caso.conCa ? ca : QByteArray());
    ASSERT_TRUE(fallo);
    EXPECT_EQ(FalloRed::Tipo::Tls, fallo->Que);
    EXPECT_EQ(std::string(caso.paso) + ": fallo de TLS", fallo->Detalle);
    EXPECT_FALSE(par.ServidorRecibio());
  }
}

// A `tls_ca` that OpenSSL cannot load is refused as it fails, not replaced by
// an empty store or the system's, and nothing reaches the server.
TEST(ConexionSmtpTls, CaQueNoSeCargaEsUnFalloAntesDelSaludo) {
  QTemporaryDir carpeta;
  ASSERT_TRUE(carpeta.isValid());
  const QString vacio = carpeta.filePath("vacio.pem");
  QFile archivo(vacio);
  ASSERT_TRUE(archivo.open(QIODevice::WriteOnly));
  archivo.close();
  for (const QString& ruta : {carpeta.filePath("no-existe.pem"), vacio}) {
    SCOPED_TRACE(ruta.toStdString());
    ParLocal par;
    ASSERT_GE(par.servidor, 0);
    ConexionSmtp conexion;
    par.Entregar(conexion);
    const auto fallo = IniciarTls(conexion, "127.0.0.1", QFile::encodeName(ruta));
    ASSERT_TRUE(fallo);
    EXPECT_EQ(FalloRed::Tipo::Tls, fallo->Que);
    EXPECT_EQ(0u, fallo->Detalle.rfind("SSL_CTX_load_verify_locations: ", 0)) << fallo->Detalle;
    EXPECT_FALSE(par.ServidorRecibio());
  }
}

// A reset under TLS is a reset, with its errno, not an end of file.
TEST(ConexionSmtpTls, CorteDuranteTlsConservaElError) {
  std::signal(SIGPIPE, SIG_IGN);
  ParLocal par;
  ASSERT_GE(par.servidor, 0);
  ConexionSmtp conexion;
  par.Entregar(conexion);
  // Closing with a zero linger sends a reset instead of an end of file.
  const linger inmediato{1, 0};
  ASSERT_EQ(0, ::setsockopt(par.servidor, SOL_SOCKET, SO_LINGER, &inmediato, sizeof inmediato));
  ::close(par.servidor);
  par.servidor = -1;
  const auto fallo = IniciarTls(conexion, "127.0.0.1");
  ASSERT_TRUE(fallo);
  EXPECT_EQ(FalloRed::Tipo::Cortada, fallo->Que);
  EXPECT_EQ(ECONNRESET, fallo->Errno);
}

// A server that asks for a new handshake once the session is up (TLS 1.2's
// renegotiation, `openssl s_server`'s "r") would change the session's keys
// and certificate after they were checked: the client refuses, and the
// connection fails with TLS's alert.
TEST(ConexionSmtpTls, RenegociacionPedidaPorElServidorSeRechaza) {
  const ServidorSmtp certificados(ServidorSmtp::Modo::StartTls);
  const QString certificado = certificados.Certificado();
  const int puerto = PuertoCerrado();
  QProcess servidor;
  servidor.setProcessChannelMode(QProcess::MergedChannels);
  servidor.start("openssl", {"s_server", "-tls1_2", "-naccept", "1", "-accept",
                             QString::number(puerto), "-cert", certificado, "-key",
                             QFileInfo(certificado).dir().filePath("clave.pem")});
  ASSERT_TRUE(servidor.waitForStarted(60000));
  // What s_server has said so far: "ACCEPT" once it listens, "CIPHER is"
  // once its half of the handshake is over.
  QByteArray dicho;
  auto esperar = [&](const QByteArray& texto) {
    while (!dicho.contains(texto)) {
      if (!servidor.waitForReadyRead(60000)) return false;
      dicho += servidor.readAll();
    }
    return true;
  };
  ASSERT_TRUE(esperar("ACCEPT")) << dicho.toStdString();
  ConexionSmtp conexion;
  conexion.Conectar("127.0.0.1", puerto, 30);
  const auto fallo = IniciarTls(conexion, "127.0.0.1", QFile::encodeName(certificado));
  ASSERT_FALSE(fallo) << fallo->Detalle;
  EXPECT_EQ(QString("TLSv1.2"), conexion.Certificado().Version);
  ASSERT_TRUE(esperar("CIPHER is")) << dicho.toStdString();
  // Allowed, the new handshake would go on unseen inside the read, which
  // would then wait for data until its deadline.
  servidor.write("r\n");
  ASSERT_TRUE(servidor.waitForBytesWritten(60000));
  std::optional<FalloRed> lectura;
  std::string leido;
  try {
    char bufer[256];
    const std::size_t n =
        conexion.Recibir(bufer, sizeof bufer, FlujoSmtp::Reloj::now() + std::chrono::seconds(30));
    leido.assign(bufer, n);
  } catch (const FalloRed& f) {
    lectura = f;
  }
  servidor.kill();
  servidor.waitForFinished(60000);
  ASSERT_TRUE(lectura) << "leyó: " << leido;
  EXPECT_EQ(FalloRed::Tipo::Tls, lectura->Que) << lectura->Detalle;
}

// The name is looked for in subjectAltName only: a certificate that has the
// name in its CN and no subjectAltName is not for that name (RFC 6125).
TEST(ConexionSmtpTls, NombreSoloEnElCnNoVale) {
  struct Caso {
    const char* nombre;
    QStringList opciones;
    int verificacion;
  };
  const Caso casos[] = {
      {"con subjectAltName", {}, X509_V_OK},
      {"sin subjectAltName", {"--sin-san"}, X509_V_ERR_HOSTNAME_MISMATCH},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    ServidorSmtp servidor(ServidorSmtp::Modo::Smtps, "smtp.example.org", 0, caso.opciones);
    ConexionSmtp conexion;
    conexion.Conectar("127.0.0.1", servidor.Puerto(), 30);
    const auto fallo =
        IniciarTls(conexion, "smtp.example.org", QFile::encodeName(servidor.Certificado()));
    EXPECT_EQ(caso.verificacion, conexion.Certificado().Verificacion);
    if (caso.verificacion == X509_V_OK) {
      EXPECT_FALSE(fallo) << fallo->Detalle;
    } else {
      ASSERT_TRUE(fallo);
      EXPECT_EQ(FalloRed::Tipo::Certificado, fallo->Que);
      EXPECT_EQ(caso.verificacion, fallo->Codigo);
    }
  }
}

}  // namespace
