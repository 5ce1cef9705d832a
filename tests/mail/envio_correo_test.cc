// The mail component's sends over SMTP: what the mailer's sign-on and send
// give, and how the client's failures become the component's numbers; over a
// scripted peer (tests/support/flujo_guionado.h) where the conversation
// decides, against the real test server (tests/support/servidor_smtp.h) for
// TLS, AUTH, the password command and the main paths. The SMTP client's own
// behaviours are in tests/cliente/entrega/transporte_smtp_test.cc.
#include "mail/envio_correo.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <optional>

#include "cliente/cola/cola.h"
#include "cliente/entrega/transporte_smtp.h"
#include "common/error.h"
#include "mail/componente_correo.h"
#include "mail/errores_correo.h"
#include "tests/support/archivos_prueba.h"
#include "tests/support/envio_componente.h"
#include "tests/support/flujo_guionado.h"
#include "tests/support/lector_mime.h"
#include "tests/support/registro_grabado.h"
#include "tests/support/servidor_smtp.h"

namespace {

class EnvioCorreoSmtpTest : public ::testing::Test {
 protected:
  QTemporaryDir temporal_;
};

// The component over a scripted peer (tests/support/flujo_guionado.h), for
// what the conversation decides: no server, and time passes only on the
// peer's clock.
const QString kDestinoGuionado = QStringLiteral("smtp://127.0.0.1:25");

Perfil PerfilGuionado() {
  Perfil perfil;
  perfil.Poner("transporte", kDestinoGuionado);
  perfil.Poner("remitente", "Cartero <cartero@example.org>");
  perfil.Poner("dominio", "equipo.example.org");
  perfil.Poner("tiempo_espera", "5");
  perfil.Poner("cola", "no");
  return perfil;
}

// A component whose SMTP transport talks to `par`, which stays the test's to
// read while the component lives.
struct ComponenteGuionado {
  std::unique_ptr<FlujoGuionado> flujo = std::make_unique<FlujoGuionado>();
  FlujoGuionado& par = *flujo;
  std::unique_ptr<VbMail> vb;

  // The sign-on and the send of `envio`, as IniciarYEnviarComponente.
  std::optional<ErrorEjecucion> Enviar(const EnvioComponente& envio,
                                       const Perfil& perfil = PerfilGuionado()) {
    auto guardado = std::make_shared<std::unique_ptr<FlujoGuionado>>(std::move(flujo));
    vb = CrearVbMail(perfil, {}, nullptr, [guardado](const ConfiguracionCorreo& c) {
      return std::make_unique<TransporteSmtp>(c, std::move(*guardado));
    });
    if (auto fallo = IniciarSesionComponente(*vb)) return fallo;
    return EnviarComponente(*vb, envio);
  }
};

const std::string kSaludo = "220 smtp.example.org ESMTP\r\n";
const std::string kEhlo = "250-smtp.example.org\r\n250 8BITMIME\r\n";
const std::string kBien = "250 2.0.0 Ok\r\n";
const std::string kAdios = "221 2.0.0 Adios\r\n";

// How the client's failures on the server's replies become the component's
// numbers, and the session each rejection leaves: RSET after one before the
// data (the session stays clean), QUIT after any, one connection; nothing is
// sent after a refused recipient.
TEST(EnvioCorreoGuionado, RespuestasDeErrorDelServidor) {
  struct Caso {
    const char* nombre;
    QStringList para;
    const char* remitente;
    std::vector<std::string> respuestas;  // after the greeting and EHLO
    int numero;
    const char* descripcion;
    ClaseFallo clase;
    std::string ordenes;  // the client's commands after EHLO, the data left out
  };
  const Caso casos[] = {
      {"destinatario 550 entre otros validos",
       {"ana@example.org", "rechazar@example.org", "luis@example.org"},
       "cartero@example.org",
       {kBien, kBien,
        "550 5.1.1 <rechazar@example.org>: Recipient address rejected: User unknown\r\n", kBien,
        kAdios},
       kErrorCorreoDestinatarioRechazado,
       "El servidor %1 rechazó al destinatario <rechazar@example.org>: 550 5.1.1 "
       "<rechazar@example.org>: Recipient address rejected: User unknown",
       ClaseFallo::Permanente,
       "MAIL FROM:<cartero@example.org>\r\nRCPT TO:<ana@example.org>\r\n"
       "RCPT TO:<rechazar@example.org>\r\nRSET\r\nQUIT\r\n"},
      {"destinatario 452",
       {"ana@example.org", "lleno@example.org"},
       "cartero@example.org",
       {kBien, kBien, "452 4.2.2 <lleno@example.org>: Mailbox full, try again later\r\n", kBien,
        kAdios},
       kErrorCorreoDestinatarioRechazado,
       "El servidor %1 rechazó al destinatario <lleno@example.org>: 452 4.2.2 "
       "<lleno@example.org>: Mailbox full, try again later",
       ClaseFallo::Temporal,
       "MAIL FROM:<cartero@example.org>\r\nRCPT TO:<ana@example.org>\r\n"
       "RCPT TO:<lleno@example.org>\r\nRSET\r\nQUIT\r\n"},
      {"remitente 553",
       {"ana@example.org"},
       "prohibido@example.org",
       {"553 5.7.1 Sender address not allowed\r\n", kBien, kAdios},
       kErrorCorreoRemitenteRechazado,
       "El servidor %1 rechazó al remitente <prohibido@example.org>: 553 5.7.1 Sender address "
       "not allowed",
       ClaseFallo::Permanente,
       "MAIL FROM:<prohibido@example.org>\r\nRSET\r\nQUIT\r\n"},
      {"mensaje 552",
       {"ana@example.org", "grande@example.org"},
       "cartero@example.org",
       {kBien, kBien, kBien, "354 Adelante\r\n", "552 5.3.4 Message size exceeds fixed limit\r\n",
        kAdios},
       kErrorCorreoMensajeRechazado,
       "El servidor %1 rechazó el mensaje: 552 5.3.4 Message size exceeds fixed limit",
       ClaseFallo::Permanente,
       "MAIL FROM:<cartero@example.org>\r\nRCPT TO:<ana@example.org>\r\n"
       "RCPT TO:<grande@example.org>\r\nDATA\r\n.\r\nQUIT\r\n"},
      {"mensaje 451",
       {"temporal@example.org"},
       "cartero@example.org",
       {kBien, kBien, "354 Adelante\r\n", "451 4.3.0 Temporary local problem, try again later\r\n",
        kAdios},
       kErrorCorreoMensajeRechazado,
       "El servidor %1 rechazó el mensaje: 451 4.3.0 Temporary local problem, try again later",
       ClaseFallo::Temporal,
       "MAIL FROM:<cartero@example.org>\r\nRCPT TO:<temporal@example.org>\r\nDATA\r\n"
       ".\r\nQUIT\r\n"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    ComponenteGuionado componente;
    FlujoGuionado& par = componente.par;
    par.Envia(kSaludo).Envia(kEhlo);
    for (const std::string& respuesta : caso.respuestas) par.Envia(respuesta);
    Perfil perfil = PerfilGuionado();
    perfil.Poner("remitente", caso.remitente);
    EnvioComponente envio;
    envio.Para = caso.para;
    const auto fallo = componente.Enviar(envio, perfil);
    ASSERT_TRUE(fallo);
    EXPECT_EQ(caso.numero, fallo->Numero());
    EXPECT_EQ(QString(caso.descripcion).arg(kDestinoGuionado), fallo->Descripcion());
    EXPECT_EQ(caso.clase, fallo->Clase());
    // The commands only: the message's lines between DATA and the final dot
    // are cut out.
    std::string ordenes = par.Recibido.substr(par.Recibido.find("\r\n") + 2);
    const std::size_t datos = ordenes.find("DATA\r\n");
    if (datos != std::string::npos) {
      const std::size_t punto = ordenes.find("\r\n.\r\n", datos);
      ASSERT_NE(std::string::npos, punto);
      ordenes.erase(datos + 6, punto + 2 - (datos + 6));
    }
    EXPECT_EQ(caso.ordenes, ordenes);
    EXPECT_EQ(1, par.Conexiones);
    EXPECT_TRUE(par.Agotado());
  }
}

// A server that says nothing, and one whose reply trickles in a byte at a
// time (each byte sooner than the timeout), are given up alike: the timeout
// bounds each whole reply, not a read. On the peer's clock: nothing waits.
TEST(EnvioCorreoGuionado, ServidorMudoOQueGoteaSeAbandonaAlAgotarElTiempo) {
  const std::string respuesta = "250 2.1.5 Ok\r\n";
  for (const char* caso : {"mudo", "goteo"}) {
    SCOPED_TRACE(caso);
    ComponenteGuionado componente;
    FlujoGuionado& par = componente.par;
    par.Envia(kSaludo).Envia(kEhlo).Envia(kBien);
    if (std::string(caso) == "mudo") {
      par.Envia(respuesta, 3600);
    } else {
      for (const char c : respuesta) par.Envia(std::string(1, c), 1);
    }
    Perfil perfil = PerfilGuionado();
    perfil.Poner("tiempo_espera", "2");
    EnvioComponente envio;
    envio.Para = {"ana@example.org"};
    const auto fallo = componente.Enviar(envio, perfil);
    ASSERT_TRUE(fallo);
    EXPECT_EQ(kErrorCorreoConexion, fallo->Numero());
    EXPECT_EQ(QString("El servidor %1 no respondió en 2 segundos").arg(kDestinoGuionado),
              fallo->Descripcion());
    EXPECT_EQ(ClaseFallo::Temporal, fallo->Clase());
    EXPECT_FALSE(par.Agotado()) << "se abandonó a media respuesta";
  }
}

// A peer that does not speak SMTP is a permanent failure, said with what it
// sent: another protocol's greeting, or a reply that never ends.
TEST(EnvioCorreoGuionado, UnPuertoQueNoEsDeSmtpEsUnFalloPermanente) {
  std::string interminable;
  for (int i = 0; i < 1001; ++i) interminable += "250-sigue\r\n";
  struct Caso {
    const char* nombre;
    std::vector<std::string> guion;
    QString descripcion;
  };
  const Caso casos[] = {
      {"saludo de otro protocolo",
       {"SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n"},
       "El servidor %1 no habla SMTP: respondió «SSH-2.0-OpenSSH_9.2p1 Debian-2»"},
      {"respuesta sin fin",
       {kSaludo, kEhlo, kBien, interminable},
       "El servidor %1 no habla SMTP: dio una respuesta de más de 1000 líneas o 64 KiB"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    ComponenteGuionado componente;
    for (const std::string& paso : caso.guion) componente.par.Envia(paso);
    EnvioComponente envio;
    envio.Para = {"ana@example.org"};
    const auto fallo = componente.Enviar(envio);
    ASSERT_TRUE(fallo);
    EXPECT_EQ(kErrorCorreoSmtp, fallo->Numero());
    EXPECT_EQ(caso.descripcion.arg(kDestinoGuionado), fallo->Descripcion());
    EXPECT_EQ(ClaseFallo::Permanente, fallo->Clase());
  }
}

// A message larger than the server's SIZE is refused before MAIL, with both
// sizes; none of it is read (the attachment is sparse).
TEST(EnvioCorreoGuionado, MensajeDemasiadoGrandeSeRechazaAntesDeLosDatos) {
  QTemporaryDir temporal;
  ASSERT_TRUE(temporal.isValid());
  const QString ruta = temporal.filePath("enorme.bin");
  QFile archivo(ruta);
  ASSERT_TRUE(archivo.open(QIODevice::WriteOnly));
  ASSERT_TRUE(archivo.resize(64 << 20));
  archivo.close();
  ComponenteGuionado componente;
  componente.par.Envia(kSaludo)
      .Envia("250-smtp.example.org\r\n250 SIZE 33554432\r\n")
      .Envia(kAdios);
  EnvioComponente envio;
  envio.Adjuntos = {{"enorme.bin", ruta}};
  const auto fallo = componente.Enviar(envio);
  ASSERT_TRUE(fallo);
  EXPECT_EQ(kErrorCorreoMensajeRechazado, fallo->Numero());
  EXPECT_TRUE(QRegularExpression(QString("^El mensaje ocupa [0-9]+ bytes y el servidor %1 admite "
                                         "como mucho 33554432 bytes \\(SIZE\\)$")
                                     .arg(QRegularExpression::escape(kDestinoGuionado)))
                  .match(fallo->Descripcion())
                  .hasMatch())
      << fallo->what();
  EXPECT_EQ(ClaseFallo::Permanente, fallo->Clase());
  EXPECT_EQ("EHLO equipo.example.org\r\nQUIT\r\n", componente.par.Recibido)
      << "se rechaza antes de MAIL";
}

TEST_F(EnvioCorreoSmtpTest, EntregaEnClaroATodosLosDestinatariosEnUnaTransaccion) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Plano);
  EnvioComponente envio;
  envio.Para = {"Ana <ana@example.org>", "luis@example.org"};
  envio.Copia = {"Eva Núñez <eva@example.org>"};
  envio.Asunto = "Año nuevo";
  envio.Nota = "Línea 1\n\rLínea 2\n\r";
  const auto fallo = IniciarYEnviarComponente(PerfilPara(servidor), envio);
  ASSERT_FALSE(fallo) << fallo->what();

  const auto recibidos = servidor.Recibidos();
  ASSERT_EQ(1u, recibidos.size());
  EXPECT_EQ(QString("cartero@example.org"), recibidos[0].Remitente);
  EXPECT_EQ(QStringList({"ana@example.org", "luis@example.org", "eva@example.org"}),
            recibidos[0].Destinatarios);
  const QByteArray bytes = recibidos[0].Datos();
  EXPECT_TRUE(SoloCrlf(bytes));
  const MensajeLeido m = LeerMime(bytes);
  ASSERT_TRUE(m.Valido);
  EXPECT_EQ(QString("Año nuevo"), m.Asunto);
  EXPECT_EQ(std::vector<Buzon>({{"Eva Núñez", "eva@example.org"}}), m.Copia);
  EXPECT_EQ(QString("Línea 1\r\nLínea 2\r\n"), m.Nota);
}

TEST_F(EnvioCorreoSmtpTest, EntregaConStartTlsYCertificadoPropio) {
  ServidorSmtp servidor(ServidorSmtp::Modo::StartTls);
  const auto fallo = IniciarYEnviarComponente(PerfilPara(servidor), EnvioComponente{});
  ASSERT_FALSE(fallo) << fallo->what();
  EXPECT_EQ(1u, servidor.Recibidos().size());
}

TEST_F(EnvioCorreoSmtpTest, EntregaConTlsImplicito) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Smtps);
  ASSERT_TRUE(servidor.Url().startsWith("smtps://"));
  const auto fallo = IniciarYEnviarComponente(PerfilPara(servidor), EnvioComponente{});
  ASSERT_FALSE(fallo) << fallo->what();
  EXPECT_EQ(1u, servidor.Recibidos().size());
}

TEST_F(EnvioCorreoSmtpTest, EntregaConAutenticacion) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Autenticacion);
  for (const char* metodo : {"automatica", "plain", "login"}) {
    SCOPED_TRACE(metodo);
    Perfil perfil = ConAutenticacion(PerfilPara(servidor));
    perfil.Poner("autenticacion", metodo);
    const auto fallo = IniciarYEnviarComponente(perfil, EnvioComponente{});
    ASSERT_FALSE(fallo) << fallo->what();
  }
  const auto recibidos = servidor.Recibidos();
  ASSERT_EQ(3u, recibidos.size());
  EXPECT_EQ(QString(ServidorSmtp::kUsuario), recibidos[2].Usuario);
  EXPECT_EQ(QStringList({"AUTH PLAIN", "AUTH PLAIN", "AUTH LOGIN"}),
            servidor.Ordenes().filter(QRegularExpression("^AUTH ")));
}

// The tests of real timeouts give the profile a one-second timeout and bound
// the whole call at five times that: a loaded machine (sanitizers, ctest -j)
// cannot fail them, while a wait that never ends, or a two-minute wait
// for the reply to QUIT, still does.
constexpr int kTiempoEspera = 1;
constexpr double kCotaEspera = 5.0 * kTiempoEspera;

// Elapsed wall time of `hacer`, for bounding waits on unresponsive servers.
template <typename F>
double Segundos(F&& hacer) {
  const auto inicio = std::chrono::steady_clock::now();
  hacer();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
}

TEST_F(EnvioCorreoSmtpTest, CertificadoNoFiableFallaAlIniciarSesion) {
  ServidorSmtp servidor(ServidorSmtp::Modo::StartTls);
  Perfil perfil = PerfilPara(servidor);
  perfil.Poner("tls_ca", "");
  auto vb = CrearVbMail(perfil);
  const auto fallo = IniciarSesionComponente(*vb);
  ASSERT_TRUE(fallo);
  EXPECT_EQ(kErrorCorreoTls, fallo->Numero());
  EXPECT_TRUE(fallo->Descripcion().startsWith(
      QString("El certificado del servidor %1 no es de confianza (").arg(servidor.Url())))
      << fallo->what();
  EXPECT_EQ(ClaseFallo::Permanente, fallo->Clase());
  EXPECT_EQ(ValorDespacho(int32_t{0}), vb->MAPISess().Leer(5));
  EXPECT_TRUE(servidor.Recibidos().empty());
}

TEST_F(EnvioCorreoSmtpTest, ContrasenaEquivocadaFallaAlIniciarSesionCon535) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Autenticacion);
  Perfil perfil = ConAutenticacion(PerfilPara(servidor));
  perfil.Poner("clave_comando", "echo otra-clave");
  auto vb = CrearVbMail(perfil);
  const auto fallo = IniciarSesionComponente(*vb);
  ASSERT_TRUE(fallo);
  EXPECT_EQ(kErrorCorreoAutenticacion, fallo->Numero());
  EXPECT_EQ(QString("El servidor %1 rechazó el usuario «ana» o su contraseña: 535 5.7.8 "
                    "Authentication credentials invalid")
                .arg(servidor.Url()),
            fallo->Descripcion());
  EXPECT_EQ(ClaseFallo::Permanente, fallo->Clase());
  EXPECT_FALSE(fallo->Descripcion().contains("otra-clave"));
}

TEST_F(EnvioCorreoSmtpTest, OrdenDeClaveQueFallaOQueNoDaNada) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Autenticacion);
  struct Caso {
    const char* nombre;
    const char* orden;
    const char* descripcion;
  };
  // The command's error output stays out of the description, which goes into
  // the log and the queue's history: a password tool may print there what it
  // was given.
  const Caso casos[] = {
      {"estado distinto de cero", "echo secreta; echo no hay secreta >&2; exit 3",
       "No se ha podido obtener la contraseña: la orden de «clave_comando» terminó con el estado "
       "3"},
      {"salida vacia", "true",
       "No se ha podido obtener la contraseña: la orden de «clave_comando» no dio ninguna "
       "contraseña"},
      {"primera linea vacia", "printf '\\nsecreta\\n'",
       "No se ha podido obtener la contraseña: la orden de «clave_comando» no dio ninguna "
       "contraseña"},
      {"orden inexistente", "/no/existe/pass",
       "No se ha podido obtener la contraseña: la orden de «clave_comando» terminó con el estado "
       "127"},
      // Once cut to what is kept, it would be sent as a wrong password.
      {"linea de mas de 64 KiB", "printf 'secreta%070000d\\n' 0",
       "No se ha podido obtener la contraseña: la orden de «clave_comando» dio una contraseña de "
       "más de 64 KiB, que no se envía"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    Perfil perfil = ConAutenticacion(PerfilPara(servidor));
    perfil.Poner("clave_comando", caso.orden);
    auto vb = CrearVbMail(perfil);
    const auto fallo = IniciarSesionComponente(*vb);
    ASSERT_TRUE(fallo);
    EXPECT_EQ(kErrorCorreoClave, fallo->Numero());
    EXPECT_EQ(QString(caso.descripcion), fallo->Descripcion());
    EXPECT_EQ(ClaseFallo::Permanente, fallo->Clase());
    EXPECT_FALSE(fallo->Descripcion().contains("secreta"));
    EXPECT_TRUE(servidor.Recibidos().empty());
  }
}

TEST_F(EnvioCorreoSmtpTest, OrdenDeClaveQueNoTerminaSeCortaAlAgotarElTiempo) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Autenticacion);
  Perfil perfil = ConAutenticacion(PerfilPara(servidor));
  perfil.Poner("clave_comando", "exec sleep 60");
  perfil.Poner("tiempo_espera", QString::number(kTiempoEspera));
  std::optional<ErrorEjecucion> fallo;
  const double segundos = Segundos([&] { fallo = IniciarSesionComponente(*CrearVbMail(perfil)); });
  ASSERT_TRUE(fallo);
  EXPECT_EQ(kErrorCorreoClave, fallo->Numero());
  EXPECT_EQ(QString("No se ha podido obtener la contraseña: la orden de «clave_comando» no "
                    "respondió en 1 segundos"),
            fallo->Descripcion());
  // Not the message's fault: it waits in the queue rather than in fallidos.
  EXPECT_EQ(ClaseFallo::Temporal, fallo->Clase());
  EXPECT_LT(segundos, kCotaEspera);
}

// A shell killed alone would leave its children running, orphaned.
TEST_F(EnvioCorreoSmtpTest, OrdenDeClaveQueNoTerminaSeAcabaConTodoLoQueInicio) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Autenticacion);
  const QString marca = temporal_.filePath("nieto");
  Perfil perfil = ConAutenticacion(PerfilPara(servidor));
  perfil.Poner("clave_comando", QString("sleep 600 & echo $! > '%1'; wait").arg(marca));
  perfil.Poner("tiempo_espera", QString::number(kTiempoEspera));
  // Orphans come to this process, which can then wait for the one the
  // command started.
  ASSERT_EQ(0, ::prctl(PR_SET_CHILD_SUBREAPER, 1));
  const auto fallo = IniciarSesionComponente(*CrearVbMail(perfil));
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_TRUE(fallo);
  EXPECT_EQ(kErrorCorreoClave, fallo->Numero());
  const pid_t nieto = LeerArchivo(marca).trimmed().toInt();
  ASSERT_GT(nieto, 0) << LeerArchivo(marca).toStdString();
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, nieto, 0));
  ASSERT_GE(pidfd, 0);
  pollfd p{pidfd, POLLIN, 0};
  const bool termino = ::poll(&p, 1, static_cast<int>(kCotaEspera * 1000)) == 1;
  ::close(pidfd);
  if (!termino) ::kill(nieto, SIGKILL);
  int estado = 0;
  ASSERT_EQ(nieto, ::waitpid(nieto, &estado, 0));
  EXPECT_TRUE(termino) << "sleep 600 siguió vivo";
  EXPECT_TRUE(WIFSIGNALED(estado) && WTERMSIG(estado) == SIGKILL);
}

// A list that the server takes in two transactions, the second refused for
// good: the failure that reaches the caller (its `cartero:` line) and the log
// say how many already have the message and name who does not; fallidos
// keeps it for those only. The box keeps its fixed text (number and the
// table's text), which names nobody.
TEST_F(EnvioCorreoSmtpTest, UnFalloPermanenteTrasUnaTransaccionDiceQuienNoLoTiene) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Plano, {}, 0,
                        {"--pipelining", "--rcpt-limite", "3", "--fallar-transaccion", "2",
                         "--fallo", "554 5.7.1 Go away"});
  Perfil perfil = PerfilPara(servidor);
  const QString cola = temporal_.filePath("cola");
  perfil.Poner("cola", cola);
  perfil.Poner("registro", "syslog");
  RegistroGrabado registro;
  auto vb = CrearVbMail(perfil, {}, &registro);
  ASSERT_FALSE(IniciarSesionComponente(*vb));
  EnvioComponente envio;
  envio.Para = {"p0@example.org", "p1@example.org", "p2@example.org", "p3@example.org",
                "p4@example.org"};
  const auto fallo = EnviarComponente(*vb, envio);

  const QString descripcion =
      QString(
          "El servidor %1 rechazó al remitente <cartero@example.org>: 554 5.7.1 Go away (ya "
          "lo tienen 3 de 5 destinatarios; les falta a: p3@example.org, p4@example.org)")
          .arg(servidor.Url());
  ASSERT_TRUE(fallo);
  EXPECT_EQ(kErrorCorreoRemitenteRechazado, fallo->Numero());
  EXPECT_EQ(ClaseFallo::Permanente, fallo->Clase());
  EXPECT_EQ(descripcion, fallo->Descripcion());
  ASSERT_EQ(1u, registro.Asientos.size());
  EXPECT_EQ(descripcion, registro.Asientos[0].Respuesta);
  EXPECT_TRUE(LineaRegistro(registro.Asientos[0]).contains("les falta a: p3@example.org"));

  const auto fallidos = ColaSalida(cola).Listar(ColaSalida::Carpeta::Fallidos);
  ASSERT_EQ(1u, fallidos.size());
  EXPECT_EQ(3, fallidos[0].Entregados);
  ASSERT_EQ(1u, servidor.Recibidos().size());
  EXPECT_EQ(QStringList({"p0@example.org", "p1@example.org", "p2@example.org"}),
            servidor.Recibidos()[0].Destinatarios);
}

TEST_F(EnvioCorreoSmtpTest, ConexionRechazadaEsTemporal) {
  Perfil perfil;
  perfil.Poner("cola", "no");
  perfil.Poner("transporte", QString("smtp://127.0.0.1:%1").arg(PuertoCerrado()));
  perfil.Poner("remitente", "cartero@example.org");
  perfil.Poner("dominio", "equipo.example.org");
  auto vb = CrearVbMail(perfil);
  const auto fallo = IniciarSesionComponente(*vb);
  ASSERT_TRUE(fallo);
  EXPECT_EQ(kErrorCorreoConexion, fallo->Numero());
  EXPECT_EQ(QString("No se puede conectar con el servidor %1: conexión rechazada")
                .arg(perfil.Valor("transporte").value()),
            fallo->Descripcion());
  EXPECT_EQ(ClaseFallo::Temporal, fallo->Clase());
}

TEST_F(EnvioCorreoSmtpTest, ServidorInalcanzableSeAbandonaAlAgotarElTiempo) {
  PuertoMudo mudo;
  Perfil perfil;
  perfil.Poner("cola", "no");
  perfil.Poner("transporte", QString("smtp://127.0.0.1:%1").arg(mudo.Puerto()));
  perfil.Poner("remitente", "cartero@example.org");
  perfil.Poner("dominio", "equipo.example.org");
  perfil.Poner("tiempo_espera", QString::number(kTiempoEspera));
  std::optional<ErrorEjecucion> fallo;
  const double segundos = Segundos([&] { fallo = IniciarSesionComponente(*CrearVbMail(perfil)); });
  ASSERT_TRUE(fallo);
  EXPECT_EQ(kErrorCorreoConexion, fallo->Numero());
  EXPECT_EQ(
      QString("El servidor %1 no respondió en 1 segundos").arg(perfil.Valor("transporte").value()),
      fallo->Descripcion());
  EXPECT_EQ(ClaseFallo::Temporal, fallo->Clase());
  EXPECT_LT(segundos, kCotaEspera);
}

TEST_F(EnvioCorreoSmtpTest, TlsObligatorioSinStartTlsFallaAlIniciarSesion) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Plano);
  struct Caso {
    const char* nombre;
    const char* clave;
    const char* valor;
  };
  const Caso casos[] = {{"tls obligatorio", "tls", "obligatorio"},
                        {"con usuario", "usuario", "ana"}};
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    Perfil perfil = PerfilPara(servidor);
    perfil.Poner(caso.clave, caso.valor);
    perfil.Poner("clave_comando", "echo secreta");
    const auto fallo = IniciarSesionComponente(*CrearVbMail(perfil));
    ASSERT_TRUE(fallo);
    EXPECT_EQ(kErrorCorreoTls, fallo->Numero());
    EXPECT_EQ(QString("El servidor %1 no ofrece STARTTLS y el perfil exige TLS (hay «usuario» o "
                      "«tls = obligatorio»)")
                  .arg(servidor.Url()),
              fallo->Descripcion());
  }
}

// Without remitente the sender is the user at `dominio`, in the envelope and
// in From (a sender at a single label is refused before connecting: see
// LeerConfiguracion's tests).
TEST_F(EnvioCorreoSmtpTest, SinRemitenteEnviaComoElUsuarioEnElDominio) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Plano);
  Perfil perfil = PerfilPara(servidor);
  perfil.Poner("remitente", "");
  perfil.Poner("dominio", "equipo.example.org");
  EnvioComponente envio;
  envio.Para = {"ana@example.org"};
  envio.Asunto = "Aviso";
  envio.Nota = "Hola\n\r";
  const auto fallo = IniciarYEnviarComponente(perfil, envio);
  ASSERT_FALSE(fallo) << fallo->what();

  const QString esperado = EquipoActual(false).Usuario + "@equipo.example.org";
  const auto recibidos = servidor.Recibidos();
  ASSERT_EQ(1u, recibidos.size());
  EXPECT_EQ(esperado, recibidos[0].Remitente);
  const std::vector<Buzon> de{{"", esperado}};
  EXPECT_EQ(de, LeerMime(recibidos[0].Datos()).De);
}

TEST_F(EnvioCorreoSmtpTest, ServidorQueCortaEnMedioDeDataNoMataAlProceso) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Plano);
  // Big enough that the client is still writing when the server hangs up.
  const QString ruta = temporal_.filePath("grande.bin");
  EscribirArchivo(ruta, QByteArray(8 << 20, 'x'));
  EnvioComponente envio;
  envio.Para = {"cortar@example.org"};
  envio.Adjuntos = {{"grande.bin", ruta}};
  const auto fallo = IniciarYEnviarComponente(PerfilPara(servidor), envio);
  ASSERT_TRUE(fallo);
  EXPECT_EQ(kErrorCorreoConexion, fallo->Numero());
  EXPECT_TRUE(fallo->Descripcion().startsWith(
      QString("El servidor %1 cortó la conexión (").arg(servidor.Url())))
      << fallo->what();
  EXPECT_EQ(ClaseFallo::Temporal, fallo->Clase());
}

// A server that says nothing is given up on a real socket too, within the
// timeout (a trickling reply, and both on the peer's clock, are
// EnvioCorreoGuionado's).
TEST_F(EnvioCorreoSmtpTest, ServidorMudoSeAbandonaAlAgotarElTiempo) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Plano);
  Perfil perfil = PerfilPara(servidor);
  perfil.Poner("tiempo_espera", QString::number(kTiempoEspera));
  EnvioComponente envio;
  envio.Para = {"lento@example.org"};
  std::optional<ErrorEjecucion> fallo;
  const double segundos = Segundos([&] { fallo = IniciarYEnviarComponente(perfil, envio); });
  ASSERT_TRUE(fallo);
  EXPECT_EQ(kErrorCorreoConexion, fallo->Numero());
  EXPECT_EQ(QString("El servidor %1 no respondió en 1 segundos").arg(servidor.Url()),
            fallo->Descripcion());
  EXPECT_EQ(ClaseFallo::Temporal, fallo->Clase());
  EXPECT_LT(segundos, kCotaEspera);
}

TEST_F(EnvioCorreoSmtpTest, AdjuntoQueFaltaFallaAntesDeConectar) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Plano);
  EnvioComponente envio;
  const QString ruta = temporal_.filePath("no-existe.pdf");
  envio.Adjuntos = {{"no-existe.pdf", ruta}};
  const auto fallo = IniciarYEnviarComponente(PerfilPara(servidor), envio);
  ASSERT_TRUE(fallo);
  EXPECT_EQ(kErrorCorreoAdjunto, fallo->Numero());
  EXPECT_EQ(QString("No se puede leer el adjunto «%1»: no existe").arg(ruta), fallo->Descripcion());
  EXPECT_TRUE(servidor.Recibidos().empty());
}

TEST_F(EnvioCorreoSmtpTest, AdjuntosLleganIdenticosYLasLineasConPuntoSobreviven) {
  ServidorSmtp servidor(ServidorSmtp::Modo::StartTls);
  QByteArray binario(3 << 20, Qt::Uninitialized);
  for (qsizetype i = 0; i < binario.size(); ++i) binario[i] = static_cast<char>((i * 7919) >> 3);
  const QByteArray texto = "linea uno\n.\n..\r\nsin fin de linea";
  EscribirArchivo(temporal_.filePath("datos.bin"), binario);
  EscribirArchivo(temporal_.filePath("notas.txt"), texto);
  EscribirArchivo(temporal_.filePath("vacio.txt"), QByteArray());
  EnvioComponente envio;
  envio.Nota = "***Arriba\n\r.\n\r..\n\rFin\n\r";
  envio.Adjuntos = {{"datos.bin", temporal_.filePath("datos.bin")},
                    {"notas.txt", temporal_.filePath("notas.txt")},
                    {"vacío ñ.txt", temporal_.filePath("vacio.txt")}};
  const auto fallo = IniciarYEnviarComponente(PerfilPara(servidor), envio);
  ASSERT_FALSE(fallo) << fallo->what();
  ASSERT_EQ(1u, servidor.Recibidos().size());
  const MensajeLeido m = LeerMime(servidor.Recibidos()[0].Datos());
  EXPECT_EQ(QString("***Arriba\r\n.\r\n..\r\nFin\r\n"), m.Nota);
  ASSERT_EQ(3u, m.Adjuntos.size());
  EXPECT_EQ(binario, m.Adjuntos[0].Datos);
  EXPECT_EQ(texto, m.Adjuntos[1].Datos);
  EXPECT_EQ(QString("text/plain"), m.Adjuntos[1].Tipo);
  EXPECT_EQ(QString("base64"), m.Adjuntos[1].Codificacion);
  EXPECT_EQ(QByteArray(), m.Adjuntos[2].Datos);
  EXPECT_EQ(QString("vacío ñ.txt"), m.Adjuntos[2].Nombre);
}

TEST_F(EnvioCorreoSmtpTest, CabecerasNoPuedenAnadirDestinatarios) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Plano);
  EscribirArchivo(temporal_.filePath("a.txt"), "a");
  EnvioComponente envio;
  envio.Para = {"\"Ana\r\nBcc: intruso@example.org\" <ana@example.org>"};
  envio.Asunto = "Hola\r\nBcc: intruso@example.org\nX-Otro: 1";
  envio.Adjuntos = {{"a.txt\r\nBcc: intruso@example.org", temporal_.filePath("a.txt")}};
  const auto fallo = IniciarYEnviarComponente(PerfilPara(servidor), envio);
  ASSERT_FALSE(fallo) << fallo->what();
  ASSERT_EQ(1u, servidor.Recibidos().size());
  EXPECT_EQ(QStringList({"ana@example.org"}), servidor.Recibidos()[0].Destinatarios);
  const QByteArray bytes = servidor.Recibidos()[0].Datos();
  EXPECT_FALSE(bytes.contains("\nBcc:")) << bytes.toStdString();
  EXPECT_FALSE(bytes.contains("\nX-Otro:")) << bytes.toStdString();
  const MensajeLeido m = LeerMime(bytes);
  EXPECT_FALSE(m.Cabeceras.contains("Bcc", Qt::CaseInsensitive));
  EXPECT_EQ(std::vector<Buzon>({{"Ana Bcc: intruso@example.org", "ana@example.org"}}), m.Para);
  EXPECT_EQ(QString("Hola Bcc: intruso@example.org X-Otro: 1"), m.Asunto);
  ASSERT_EQ(1u, m.Adjuntos.size());
  EXPECT_EQ(QString("a.txt Bcc: intruso@example.org"), m.Adjuntos[0].Nombre);
}

TEST_F(EnvioCorreoSmtpTest, SmtpsConTlsImplicitoNoConectaConUnServidorSinTls) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Plano);
  Perfil perfil = PerfilPara(servidor);
  perfil.Poner("transporte", QString("smtps://127.0.0.1:%1").arg(servidor.Puerto()));
  perfil.Poner("tiempo_espera", "2");
  const auto fallo = IniciarSesionComponente(*CrearVbMail(perfil));
  ASSERT_TRUE(fallo);
  EXPECT_EQ(kErrorCorreoTls, fallo->Numero()) << fallo->what();
}

// Sign-on and send share one connection, which ends with QUIT: a server's
// log shows one clean session per message, not a login dropped after AUTH.
TEST_F(EnvioCorreoSmtpTest, InicioYEnvioUsanUnaSolaConexionQueTerminaConQuit) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Autenticacion);
  Perfil perfil = ConAutenticacion(PerfilPara(servidor));
  perfil.Poner("dominio", "equipo.example.org");
  const auto fallo = IniciarYEnviarComponente(perfil, EnvioComponente{});
  ASSERT_FALSE(fallo) << fallo->what();
  EXPECT_EQ(1u, servidor.Recibidos().size());
  EXPECT_EQ(QStringList({"CONEXION", "EHLO equipo.example.org", "EHLO equipo.example.org",
                         "AUTH PLAIN", "MAIL", "QUIT"}),
            servidor.Ordenes());
}

TEST_F(EnvioCorreoSmtpTest, ConexionCerradaPorInactividadSeAbreOtraVez) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Autenticacion);
  auto vb = CrearVbMail(ConAutenticacion(PerfilPara(servidor)));
  ASSERT_FALSE(IniciarSesionComponente(*vb));
  servidor.CerrarConexiones();
  const auto fallo = EnviarComponente(*vb, EnvioComponente{});
  ASSERT_FALSE(fallo) << fallo->what();
  EXPECT_EQ(1u, servidor.Recibidos().size());
  EXPECT_EQ(2, servidor.Conexiones());
  EXPECT_EQ(2, servidor.Ordenes().count("AUTH PLAIN"));
}

// The password command may be a password manager that prompts: it runs only
// once the server is there and offers AUTH.
TEST_F(EnvioCorreoSmtpTest, OrdenDeClaveNoSeEjecutaSiNoHaceFalta) {
  ServidorSmtp sinAuth(ServidorSmtp::Modo::StartTls);
  struct Caso {
    const char* nombre;
    QString transporte;
    int numero;
  };
  const Caso casos[] = {
      {"conexion rechazada", QString("smtp://127.0.0.1:%1").arg(PuertoCerrado()),
       kErrorCorreoConexion},
      {"servidor sin AUTH", sinAuth.Url(), kErrorCorreoAutenticacion},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    const QString marca = temporal_.filePath("ejecutada");
    Perfil perfil = ConAutenticacion(PerfilPara(sinAuth));
    perfil.Poner("transporte", caso.transporte);
    perfil.Poner("clave_comando", QString("touch '%1'; echo secreta").arg(marca));
    const auto fallo = IniciarSesionComponente(*CrearVbMail(perfil));
    ASSERT_TRUE(fallo);
    EXPECT_EQ(caso.numero, fallo->Numero()) << fallo->what();
    EXPECT_FALSE(QFile::exists(marca));
  }
}

// «tls_ca» mends an untrusted issuer only; a certificate for another name
// says so instead.
TEST_F(EnvioCorreoSmtpTest, CertificadoDeOtroNombreLoDice) {
  ServidorSmtp servidor(ServidorSmtp::Modo::StartTls, "otro.example.org");
  const auto fallo = IniciarSesionComponente(*CrearVbMail(PerfilPara(servidor)));
  ASSERT_TRUE(fallo);
  EXPECT_EQ(kErrorCorreoTls, fallo->Numero());
  EXPECT_TRUE(fallo->Descripcion().startsWith(
      QString("El certificado del servidor %1 no es para el nombre «127.0.0.1» (")
          .arg(servidor.Url())))
      << fallo->what();
  EXPECT_FALSE(fallo->Descripcion().contains("tls_ca"));
  EXPECT_EQ(ClaseFallo::Permanente, fallo->Clase());
}

Perfil ConToken(Perfil perfil, const char* metodo) {
  perfil.Poner("usuario", ServidorSmtp::kUsuario);
  perfil.Poner("clave_comando", ServidorSmtp::ClaveComando());
  perfil.Poner("autenticacion", metodo);
  return perfil;
}

TEST_F(EnvioCorreoSmtpTest, EntregaConTokenDeAcceso) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Oauth);
  for (const char* metodo : {"xoauth2", "oauthbearer"}) {
    SCOPED_TRACE(metodo);
    const auto fallo =
        IniciarYEnviarComponente(ConToken(PerfilPara(servidor), metodo), EnvioComponente{});
    ASSERT_FALSE(fallo) << fallo->what();
  }
  const auto recibidos = servidor.Recibidos();
  ASSERT_EQ(2u, recibidos.size());
  EXPECT_EQ(QString(ServidorSmtp::kUsuario), recibidos[0].Usuario);
  EXPECT_EQ(QStringList({"AUTH XOAUTH2", "AUTH OAUTHBEARER"}),
            servidor.Ordenes().filter(QRegularExpression("^AUTH ")));
}

TEST_F(EnvioCorreoSmtpTest, FallosDeInicioConToken) {
  ServidorSmtp oauth(ServidorSmtp::Modo::Oauth);
  ServidorSmtp conClave(ServidorSmtp::Modo::Autenticacion);
  struct Caso {
    const char* nombre;
    const ServidorSmtp& servidor;
    const char* metodo;
    QString orden;
    QString descripcion;
  };
  const Caso casos[] = {
      {"token rechazado xoauth2", oauth, "xoauth2", "echo token-caducado",
       QString("El servidor %1 rechazó el token de acceso de «ana» (invalid_token): 535 5.7.3 "
               "Authentication unsuccessful")
           .arg(oauth.Url())},
      {"token rechazado oauthbearer", oauth, "oauthbearer", "echo token-caducado",
       QString("El servidor %1 rechazó el token de acceso de «ana» (invalid_token): 535 5.7.3 "
               "Authentication unsuccessful")
           .arg(oauth.Url())},
      {"contrasena donde ya no se admite", oauth, "automatica", ServidorSmtp::ClaveComando(),
       QString("El servidor %1 no admite contraseñas (550 5.7.30 Basic authentication is not "
               "supported for Client Submission): indique «autenticacion = xoauth2» y en "
               "«clave_comando» una orden que dé un token de acceso")
           .arg(oauth.Url())},
      {"metodo que el servidor no ofrece", conClave, "xoauth2", ServidorSmtp::ClaveComando(),
       QString("El servidor %1 no ofrece el método de autenticación XOAUTH2 que pide "
               "«autenticacion»; ofrece: LOGIN PLAIN")
           .arg(conClave.Url())},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    Perfil perfil = ConToken(PerfilPara(caso.servidor), caso.metodo);
    perfil.Poner("clave_comando", caso.orden);
    const auto fallo = IniciarSesionComponente(*CrearVbMail(perfil));
    ASSERT_TRUE(fallo);
    EXPECT_EQ(kErrorCorreoAutenticacion, fallo->Numero());
    EXPECT_EQ(caso.descripcion, fallo->Descripcion());
    EXPECT_EQ(ClaseFallo::Permanente, fallo->Clase());
    EXPECT_FALSE(fallo->Descripcion().contains("token-caducado"));
  }
}

TEST_F(EnvioCorreoSmtpTest, OrdenDeTokenQueNoDaNada) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Oauth);
  Perfil perfil = ConToken(PerfilPara(servidor), "xoauth2");
  perfil.Poner("clave_comando", "true");
  const auto fallo = IniciarSesionComponente(*CrearVbMail(perfil));
  ASSERT_TRUE(fallo);
  EXPECT_EQ(kErrorCorreoClave, fallo->Numero());
  EXPECT_EQ(QString("No se ha podido obtener el token de acceso: la orden de «clave_comando» no "
                    "dio ningún token"),
            fallo->Descripcion());
}

}  // namespace
