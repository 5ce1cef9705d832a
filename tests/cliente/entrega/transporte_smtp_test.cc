// The SMTP client's own behaviours: against the real test server,
// PIPELINING, QUIT after a refused session, several messages in one session
// and SIZE before AUTH; over a scripted peer (tests/support/flujo_guionado.h),
// with the clock injected, peers that are not SMTP, the wait for the final
// dot and its reply kept as proof, HELO, a refused recipient in a pipelined
// group, SIZE and an attachment that shrinks mid-data. The
// component's view of the transport is in tests/mail/envio_correo_test.cc.
#include "cliente/entrega/transporte_smtp.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <string>

#include "cliente/fallo_correo.h"
#include "cliente/mensaje/composicion.h"
#include "cliente/mensaje/lector_mensaje.h"
#include "tests/support/archivos_prueba.h"
#include "tests/support/flujo_guionado.h"
#include "tests/support/lector_mime.h"
#include "tests/support/servidor_smtp.h"

namespace {

// A message to `destinatarios` with `lineas` body lines of 72 bytes.
MensajeCompuesto Mensaje(const QStringList& destinatarios, int lineas = 1) {
  MensajeCompuesto m;
  m.Remitente = "cartero@example.org";
  m.Destinatarios = destinatarios;
  m.Abrir = [lineas](FinLinea fin, bool duplicarPuntos) {
    const QByteArray bytes = "Subject: x\r\n\r\n" + (QByteArray(70, 'a') + "\r\n").repeated(lineas);
    return std::make_unique<LectorMensaje>(EsqueletoMensaje{bytes, {}},
                                           std::vector<CuerpoAdjunto>{}, fin, duplicarPuntos);
  };
  return m;
}

std::optional<FalloCorreo> Entregar(TransporteSmtp& transporte, const MensajeCompuesto& m) {
  try {
    transporte.Entregar(m);
    return std::nullopt;
  } catch (const FalloCorreo& fallo) {
    return fallo;
  }
}

const QString kGuionado = QStringLiteral("smtp://127.0.0.1:25");

std::string Cuerpo(int lineas) {
  return "Subject: x\r\n\r\n" + (QByteArray(70, 'a') + "\r\n").repeated(lineas).toStdString();
}

std::optional<FalloCorreo> IniciarSesion(const ConfiguracionCorreo& configuracion) {
  try {
    TransporteSmtp(configuracion).IniciarSesion();
    return std::nullopt;
  } catch (const FalloCorreo& fallo) {
    return fallo;
  }
}

// With PIPELINING the envelope goes in one write (the server finds RCPT and
// DATA already there when MAIL arrives); without it, one command at a time.
TEST(TransporteSmtpClienteTest, PipeliningSoloCuandoSeOfrece) {
  struct Caso {
    const char* nombre;
    QStringList opciones;
    const char* mail;
  };
  const Caso casos[] = {
      {"sin pipelining", {}, "MAIL"},
      {"con pipelining", {"--pipelining"}, "MAIL + RCPT RCPT DATA"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    ServidorSmtp servidor(ServidorSmtp::Modo::StartTls, {}, 0, caso.opciones);
    TransporteSmtp transporte(LeerConfiguracion(PerfilPara(servidor)));
    const auto fallo = Entregar(transporte, Mensaje({"ana@example.org", "luis@example.org"}));
    ASSERT_FALSE(fallo) << fallo->what();
    transporte.CerrarSesion();
    ASSERT_EQ(1u, servidor.Recibidos().size());
    EXPECT_EQ(QStringList({"ana@example.org", "luis@example.org"}),
              servidor.Recibidos()[0].Destinatarios);
    EXPECT_EQ(QStringList({caso.mail}), servidor.Ordenes().filter(QRegularExpression("^MAIL")));
  }
}

// Where the protocol still allows a command, a refused session ends with
// QUIT, not with a connection dropped mid-conversation.
TEST(TransporteSmtpClienteTest, QuitTrasUnaSesionRechazada) {
  ServidorSmtp noFiable(ServidorSmtp::Modo::StartTls);
  ServidorSmtp otroNombre(ServidorSmtp::Modo::StartTls, "otro.example.org");
  ServidorSmtp sinTls(ServidorSmtp::Modo::Plano);
  struct Caso {
    const char* nombre;
    const ServidorSmtp& servidor;
    const char* clave;
    QString valor;
    const char* descripcion;
  };
  const Caso casos[] = {
      {"autoridad no fiable", noFiable, "tls_ca", "",
       "El certificado del servidor %1 no es de confianza ("},
      {"certificado de otro nombre", otroNombre, "tls_ca", otroNombre.Certificado(),
       "El certificado del servidor %1 no es para el nombre «127.0.0.1» ("},
      {"tls exigido y no ofrecido", sinTls, "tls", "obligatorio",
       "El servidor %1 no ofrece STARTTLS y el perfil exige TLS"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    Perfil perfil;
    perfil.Poner("transporte", caso.servidor.Url());
    perfil.Poner("remitente", "cartero@example.org");
    perfil.Poner("dominio", "equipo.example.org");
    perfil.Poner(caso.clave, caso.valor);
    const auto fallo = IniciarSesion(LeerConfiguracion(perfil));
    ASSERT_TRUE(fallo);
    EXPECT_EQ(CausaFallo::Tls, fallo->Causa());
    EXPECT_TRUE(fallo->Descripcion().startsWith(QString(caso.descripcion).arg(caso.servidor.Url())))
        << fallo->what();
    EXPECT_EQ(QString("QUIT"), caso.servidor.Ordenes().last());
  }
}

// The queue sends several messages in one session; a refused one does not
// spoil the session for the next.
TEST(TransporteSmtpClienteTest, VariosMensajesEnUnaSesion) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Autenticacion);
  PrepararGMime();
  TransporteSmtp transporte(LeerConfiguracion(ConAutenticacion(PerfilPara(servidor))));
  transporte.IniciarSesion();
  const QStringList destinos = {"ana@example.org", "rechazar@example.org", "luis@example.org"};
  for (const QString& destino : destinos) {
    SCOPED_TRACE(destino.toStdString());
    MensajeCorreo m;
    m.De = {"", "cartero@example.org"};
    m.Para = {{"", destino}};
    m.Asunto = destino;
    const Composicion composicion(m);
    const MensajeCompuesto compuesto{"cartero@example.org", {destino}, [&](FinLinea f, bool d) {
                                       return composicion.Abrir(f, d);
                                     }};
    try {
      transporte.Entregar(compuesto);
      EXPECT_NE(QString("rechazar@example.org"), destino);
    } catch (const FalloCorreo& e) {
      EXPECT_EQ(CausaFallo::DestinatarioRechazado, e.Causa());
    }
  }
  transporte.CerrarSesion();
  const auto recibidos = servidor.Recibidos();
  ASSERT_EQ(2u, recibidos.size());
  EXPECT_EQ(QStringList({"ana@example.org"}), recibidos[0].Destinatarios);
  EXPECT_EQ(QStringList({"luis@example.org"}), recibidos[1].Destinatarios);
  EXPECT_EQ(1, servidor.Conexiones());
  EXPECT_EQ(1, servidor.Ordenes().count("AUTH PLAIN"));
  EXPECT_EQ(1, servidor.Ordenes().count("RSET"));
  EXPECT_EQ(QString("QUIT"), servidor.Ordenes().last());
}

// Over a submission port the queue's run signs on knowing its first
// message: one over the server's SIZE is refused before AUTH, so the password
// command (perhaps a prompt) never runs for it; one that fits signs on as
// usual on the same kind of session.
TEST(TransporteSmtpClienteTest, MensajeSobreSizeSeRechazaAntesDeLaClave) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Autenticacion, {}, 0, {"--limite", "2000"});
  QTemporaryDir temporal;
  const QString marca = temporal.filePath("clave-pedida");
  Perfil perfil = ConAutenticacion(PerfilPara(servidor));
  perfil.Poner("clave_comando", QString("touch '%1'; %2").arg(marca, ServidorSmtp::ClaveComando()));
  const MensajeCompuesto grande = Mensaje({"ana@example.org"}, 40);
  {
    TransporteSmtp transporte(LeerConfiguracion(perfil));
    transporte.IniciarSesionPara(grande.Abrir(FinLinea::Crlf, true)->Tamano());
    const auto fallo = Entregar(transporte, grande);
    ASSERT_TRUE(fallo);
    EXPECT_EQ(CausaFallo::MensajeRechazado, fallo->Causa());
    EXPECT_EQ(ClaseFallo::Permanente, fallo->Clase());
    EXPECT_EQ("El mensaje ocupa 2894 bytes y el servidor " + servidor.Url() +
                  " admite como mucho 2000 bytes (SIZE)",
              fallo->Descripcion());
    EXPECT_FALSE(QFile::exists(marca)) << "la orden de la clave no debía ejecutarse";
    EXPECT_TRUE(servidor.Ordenes().filter(QRegularExpression("^AUTH")).isEmpty());
    EXPECT_TRUE(servidor.Recibidos().empty());

    // The next message of the run fits: it signs on and goes.
    const auto otro = Entregar(transporte, Mensaje({"ana@example.org"}, 20));
    ASSERT_FALSE(otro) << otro->what();
  }
  EXPECT_TRUE(QFile::exists(marca));
  EXPECT_EQ(1, servidor.Ordenes().count("AUTH PLAIN"));
  EXPECT_EQ(1u, servidor.Recibidos().size());
}

// Whatever a peer of another protocol sends, line end or not, it is refused
// at once and for good: retrying from the queue cannot make it speak SMTP.
TEST(TransporteSmtpGuionado, PeerQueNoHablaSmtpEsPermanenteConOSinFinDeLinea) {
  struct Caso {
    const char* nombre;
    std::string saludo;
    QString descripcion;  // %1: the server
  };
  const Caso casos[] = {
      {"saludo de otro protocolo con fin de linea", "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n",
       "El servidor %1 no habla SMTP: respondió «SSH-2.0-OpenSSH_9.2p1 Debian-2»"},
      {"saludo de otro protocolo sin fin de linea", "SSH-2.0-OpenSSH_9.2p1",
       "El servidor %1 no habla SMTP: respondió «SSH-2.0-OpenSSH_9.2p1»"},
      {"saludo con codigo que no termina la linea", "220 " + std::string(600, 'x'),
       "El servidor %1 no habla SMTP: envió «220 " + QString(76, u'x') +
           "…» sin terminar la línea en 512 bytes"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    auto flujo = std::make_unique<FlujoGuionado>();
    FlujoGuionado& par = *flujo;
    // Nothing more follows: a client that waited for more would find the
    // connection closed, and say so instead.
    par.Envia(caso.saludo);
    TransporteSmtp transporte(ConfiguracionGuionada(60), std::move(flujo));
    std::optional<FalloCorreo> fallo;
    try {
      transporte.IniciarSesion();
    } catch (const FalloCorreo& f) {
      fallo = f;
    }
    ASSERT_TRUE(fallo);
    EXPECT_EQ(CausaFallo::Protocolo, fallo->Causa());
    EXPECT_EQ(caso.descripcion.arg(kGuionado), fallo->Descripcion());
    EXPECT_EQ(ClaseFallo::Permanente, fallo->Clase());
    EXPECT_EQ("", par.Recibido);
  }
}

// A content filter may hold the reply to the final dot longer than
// `tiempo_espera`: the message is not given up (and sent again later) for
// ten minutes.
TEST(TransporteSmtpGuionado, RespuestaTardiaAlPuntoFinalSeEspera) {
  struct Caso {
    const char* nombre;
    int segundos;  // until the reply to the final dot
    bool entregado;
  };
  const Caso casos[] = {
      {"cinco minutos", 300, true},
      {"diez minutos justos", 600, true},
      {"mas de diez minutos", 601, false},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    auto flujo = std::make_unique<FlujoGuionado>();
    FlujoGuionado& par = *flujo;
    par.Envia("220 smtp.example.org\r\n")
        .Envia("250 smtp.example.org\r\n")
        .Envia("250 2.1.0 Ok\r\n")
        .Envia("250 2.1.5 Ok\r\n")
        .Envia("354 Adelante\r\n")
        .Envia("250 2.0.0 Message accepted\r\n", caso.segundos);
    TransporteSmtp transporte(ConfiguracionGuionada(1), std::move(flujo));
    const auto fallo = Entregar(transporte, Mensaje({"ana@example.org"}));
    if (caso.entregado) {
      ASSERT_FALSE(fallo) << fallo->what();
      EXPECT_EQ(QString("250 2.0.0 Message accepted"), transporte.Constancia());
      continue;
    }
    ASSERT_TRUE(fallo);
    EXPECT_EQ(CausaFallo::Conexion, fallo->Causa());
    EXPECT_EQ(ClaseFallo::Temporal, fallo->Clase());
    EXPECT_EQ("El servidor " + kGuionado + " no respondió en 600 segundos", fallo->Descripcion());
    EXPECT_FALSE(par.Abierta());
  }
}

// An old server that refuses EHLO still gets the message, after HELO, and
// without the extensions it did not offer (no SIZE=).
TEST(TransporteSmtpGuionado, HeloCuandoSeRechazaEhlo) {
  auto flujo = std::make_unique<FlujoGuionado>();
  FlujoGuionado& par = *flujo;
  par.Envia("220 smtp.example.org\r\n")
      .Envia("502 5.5.2 Error: command not recognized\r\n")
      .Envia("250 smtp.example.org\r\n")
      .Envia("250 2.1.0 Ok\r\n")
      .Envia("250 2.1.5 Ok\r\n")
      .Envia("354 Adelante\r\n")
      .Envia("250 2.0.0 Ok\r\n")
      .Envia("221 Adios\r\n");
  TransporteSmtp transporte(ConfiguracionGuionada(), std::move(flujo));
  const auto fallo = Entregar(transporte, Mensaje({"ana@example.org"}));
  ASSERT_FALSE(fallo) << fallo->what();
  transporte.CerrarSesion();
  EXPECT_EQ(
      "EHLO equipo.example.org\r\nHELO equipo.example.org\r\nMAIL FROM:<cartero@example.org>\r\n"
      "RCPT TO:<ana@example.org>\r\nDATA\r\n" +
          Cuerpo(1) + ".\r\nQUIT\r\n",
      par.Recibido);
  EXPECT_TRUE(par.Agotado());
}

// A refused recipient in a pipelined group: the server already took DATA for
// the others, so the connection is ended before the final dot and nobody gets
// the message; the next message goes on a new connection.
TEST(TransporteSmtpGuionado, DestinatarioRechazadoEnGrupoNoEntregaANadie) {
  auto flujo = std::make_unique<FlujoGuionado>();
  FlujoGuionado& par = *flujo;
  par.Envia("220 smtp.example.org\r\n")
      .Envia("250-smtp.example.org\r\n250 PIPELINING\r\n")
      .Envia("250 2.1.0 Ok\r\n250 2.1.5 Ok\r\n")
      .Envia("550 5.1.1 <rechazar@example.org>: Recipient address rejected: User unknown\r\n")
      .Envia("354 End data with <CR><LF>.<CR><LF>\r\n")
      // The second connection.
      .Envia("220 smtp.example.org\r\n")
      .Envia("250-smtp.example.org\r\n250 PIPELINING\r\n")
      .Envia("250 2.1.0 Ok\r\n250 2.1.5 Ok\r\n354 End data\r\n")
      .Envia("250 2.0.0 Ok: queued\r\n")
      .Envia("221 Adios\r\n");
  TransporteSmtp transporte(ConfiguracionGuionada(), std::move(flujo));
  transporte.IniciarSesion();
  const auto fallo = Entregar(transporte, Mensaje({"ana@example.org", "rechazar@example.org"}));
  ASSERT_TRUE(fallo);
  EXPECT_EQ(CausaFallo::DestinatarioRechazado, fallo->Causa());
  EXPECT_EQ(ClaseFallo::Permanente, fallo->Clase());
  EXPECT_EQ(QString("550 5.1.1 <rechazar@example.org>: Recipient address rejected: User unknown"),
            fallo->Respuesta());
  const std::string primera =
      "EHLO equipo.example.org\r\nMAIL FROM:<cartero@example.org>\r\n"
      "RCPT TO:<ana@example.org>\r\nRCPT TO:<rechazar@example.org>\r\nDATA\r\n";
  // Not a byte of the message, nor QUIT, which the server would take as data.
  EXPECT_EQ(primera, par.Recibido);

  const auto otro = Entregar(transporte, Mensaje({"luis@example.org"}));
  ASSERT_FALSE(otro) << otro->what();
  transporte.CerrarSesion();
  EXPECT_EQ(primera +
                "EHLO equipo.example.org\r\nMAIL FROM:<cartero@example.org>\r\n"
                "RCPT TO:<luis@example.org>\r\nDATA\r\n" +
                Cuerpo(1) + ".\r\nQUIT\r\n",
            par.Recibido);
  EXPECT_EQ(2, par.Conexiones);
}

// SIZE: a message over the server's limit is refused before MAIL, for good,
// naming both sizes; one within it goes, its size in SIZE=.
TEST(TransporteSmtpGuionado, LimiteDeTamanoDelServidor) {
  auto flujo = std::make_unique<FlujoGuionado>();
  FlujoGuionado& par = *flujo;
  par.Envia("220 smtp.example.org\r\n")
      .Envia("250-smtp.example.org\r\n250 SIZE 2000\r\n")
      .Envia("250 2.1.0 Ok\r\n")
      .Envia("250 2.1.5 Ok\r\n")
      .Envia("354 Adelante\r\n")
      .Envia("250 2.0.0 Ok\r\n");
  TransporteSmtp transporte(ConfiguracionGuionada(), std::move(flujo));
  const auto grande = Entregar(transporte, Mensaje({"ana@example.org"}, 40));
  ASSERT_TRUE(grande);
  EXPECT_EQ(CausaFallo::MensajeRechazado, grande->Causa());
  EXPECT_EQ(ClaseFallo::Permanente, grande->Clase());
  EXPECT_EQ("El mensaje ocupa 2894 bytes y el servidor " + kGuionado +
                " admite como mucho 2000 bytes (SIZE)",
            grande->Descripcion());
  EXPECT_EQ("EHLO equipo.example.org\r\n", par.Recibido);
  const auto pequeno = Entregar(transporte, Mensaje({"ana@example.org"}, 20));
  ASSERT_FALSE(pequeno) << pequeno->what();
  EXPECT_EQ(
      "EHLO equipo.example.org\r\nMAIL FROM:<cartero@example.org> SIZE=1454\r\n"
      "RCPT TO:<ana@example.org>\r\nDATA\r\n" +
          Cuerpo(20) + ".\r\n",
      par.Recibido);
}

// An attachment that changes while its data is sent: the connection is
// ended before the final dot, so the server drops the message, and the
// failure names the file.
TEST(TransporteSmtpGuionado, AdjuntoQueFallaEnMedioDeLosDatosNoDejaUnMensajeCortado) {
  QTemporaryDir temporal;
  PrepararGMime();
  const QString ruta = temporal.filePath("menguante.bin");
  EscribirArchivo(ruta, QByteArray(4 << 20, 'm'));
  MensajeCorreo m;
  m.De = {"", "cartero@example.org"};
  m.Para = {{"", "ana@example.org"}};
  m.Adjuntos = {{"menguante.bin", ruta}};
  Composicion composicion(m);
  // The file shrinks after the message's size was taken.
  MensajeCompuesto compuesto{"cartero@example.org", {"ana@example.org"}, [&](FinLinea f, bool d) {
                               auto lector = composicion.Abrir(f, d);
                               EscribirArchivo(ruta, QByteArray(1 << 20, 'm'));
                               return lector;
                             }};
  auto flujo = std::make_unique<FlujoGuionado>();
  FlujoGuionado& par = *flujo;
  par.Envia("220 smtp.example.org\r\n")
      .Envia("250 smtp.example.org\r\n")
      .Envia("250 2.1.0 Ok\r\n")
      .Envia("250 2.1.5 Ok\r\n")
      .Envia("354 Adelante\r\n");
  TransporteSmtp transporte(ConfiguracionGuionada(), std::move(flujo));
  transporte.IniciarSesion();
  try {
    transporte.Entregar(compuesto);
    FAIL();
  } catch (const FalloCorreo& e) {
    EXPECT_EQ(CausaFallo::Adjunto, e.Causa());
    EXPECT_EQ(QString("El adjunto «%1» ha cambiado de tamaño mientras se enviaba").arg(ruta),
              e.Descripcion());
  }
  // Part of the data went, but never the final dot: nobody gets the message.
  EXPECT_NE(std::string::npos, par.Recibido.find("DATA\r\n"));
  EXPECT_EQ(std::string::npos, par.Recibido.find("\r\n.\r\n"));
  EXPECT_FALSE(par.Abierta());
  EXPECT_TRUE(par.Agotado());
}

// The log names the server's reply to the final dot as the proof of delivery.
TEST(TransporteSmtpGuionado, ConstanciaEsLaRespuestaAlPuntoFinal) {
  auto flujo = std::make_unique<FlujoGuionado>();
  FlujoGuionado& par = *flujo;
  par.Envia("220 smtp.example.org\r\n")
      .Envia("250 smtp.example.org\r\n")
      .Envia("250 2.1.0 Ok\r\n")
      .Envia("250 2.1.5 Ok\r\n")
      .Envia("354 Adelante\r\n")
      .Envia("250 2.0.0 Message accepted\r\n")
      .Envia("221 Adios\r\n");
  TransporteSmtp transporte(ConfiguracionGuionada(), std::move(flujo));
  transporte.IniciarSesion();
  MensajeCompuesto mensaje;
  mensaje.Remitente = "cartero@example.org";
  mensaje.Destinatarios = {"ana@example.org"};
  mensaje.Abrir = [](FinLinea fin, bool duplicarPuntos) {
    return std::make_unique<LectorMensaje>(EsqueletoMensaje{"Subject: x\r\n\r\nhola\r\n", {}},
                                           std::vector<CuerpoAdjunto>{}, fin, duplicarPuntos);
  };
  transporte.Entregar(mensaje);
  transporte.CerrarSesion();
  EXPECT_EQ(QString("250 2.0.0 Message accepted"), transporte.Constancia());
  // The message went whole, once.
  EXPECT_EQ(1, par.Conexiones);
  EXPECT_NE(std::string::npos, par.Recibido.find("DATA\r\nSubject: x\r\n\r\nhola\r\n.\r\n"));
  EXPECT_TRUE(par.Agotado());
}

}  // namespace
