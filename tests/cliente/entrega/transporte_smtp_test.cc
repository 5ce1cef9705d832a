// The SMTP client's own behaviours against the real test server: peers that
// are not SMTP, the wait for the final dot, PIPELINING, SIZE and QUIT after a
// refused session. The component's view of the transport is in
// tests/mail/transporte_smtp_test.cc.
#include "cliente/entrega/transporte_smtp.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <optional>

#include "cliente/fallo_correo.h"
#include "cliente/mensaje/lector_mensaje.h"
#include "tests/support/servidor_smtp.h"

namespace {

ConfiguracionCorreo ConfiguracionPara(const ServidorSmtp& servidor, int segundos = 5) {
  Perfil perfil;
  perfil.Poner("transporte", servidor.Url());
  perfil.Poner("remitente", "cartero@example.org");
  perfil.Poner("tiempo_espera", QString::number(segundos));
  perfil.Poner("cola", "no");
  if (!servidor.Certificado().isEmpty()) perfil.Poner("tls_ca", servidor.Certificado());
  return LeerConfiguracion(perfil);
}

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

std::optional<FalloCorreo> IniciarSesion(const ConfiguracionCorreo& configuracion) {
  try {
    TransporteSmtp(configuracion).IniciarSesion();
    return std::nullopt;
  } catch (const FalloCorreo& fallo) {
    return fallo;
  }
}

// Whatever a peer of another protocol sends, line end or not, it is refused
// at once and for good: retrying from the queue cannot make it speak SMTP.
TEST(TransporteSmtpClienteTest, PeerQueNoHablaSmtpEsPermanenteConOSinFinDeLinea) {
  struct Caso {
    const char* nombre;
    ServidorSmtp::Modo modo;
    QString descripcion;  // %1: the server
  };
  const Caso casos[] = {
      {"saludo de otro protocolo con fin de linea", ServidorSmtp::Modo::Basura,
       "El servidor %1 no habla SMTP: respondió «SSH-2.0-OpenSSH_9.2p1 Debian-2»"},
      {"saludo de otro protocolo sin fin de linea", ServidorSmtp::Modo::BasuraSinFin,
       "El servidor %1 no habla SMTP: respondió «SSH-2.0-OpenSSH_9.2p1»"},
      {"saludo con codigo que no termina la linea", ServidorSmtp::Modo::SaludoSinFin,
       "El servidor %1 no habla SMTP: envió «220 " + QString(76, u'x') +
           "…» sin terminar la línea en 512 bytes"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    ServidorSmtp servidor(caso.modo);
    // A long wait: only the bytes themselves can end the session early.
    const auto fallo = IniciarSesion(ConfiguracionPara(servidor, 60));
    ASSERT_TRUE(fallo);
    EXPECT_EQ(CausaFallo::Protocolo, fallo->Causa());
    EXPECT_EQ(caso.descripcion.arg(servidor.Url()), fallo->Descripcion());
    EXPECT_EQ(ClaseFallo::Permanente, fallo->Clase());
  }
}

// A content filter may hold the reply to the final dot longer than
// `tiempo_espera`: the message is not given up (and sent again later).
TEST(TransporteSmtpClienteTest, RespuestaTardiaAlPuntoFinalSeEspera) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Plano);
  TransporteSmtp transporte(ConfiguracionPara(servidor, 1));
  transporte.IniciarSesion();
  const auto fallo = Entregar(transporte, Mensaje({"tardio@example.org"}));
  ASSERT_FALSE(fallo) << fallo->what();
  EXPECT_EQ(QString("250 2.0.0 Message accepted"), transporte.Constancia());
  EXPECT_EQ(1u, servidor.Recibidos().size());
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
    TransporteSmtp transporte(ConfiguracionPara(servidor));
    const auto fallo = Entregar(transporte, Mensaje({"ana@example.org", "luis@example.org"}));
    ASSERT_FALSE(fallo) << fallo->what();
    transporte.CerrarSesion();
    ASSERT_EQ(1u, servidor.Recibidos().size());
    EXPECT_EQ(QStringList({"ana@example.org", "luis@example.org"}),
              servidor.Recibidos()[0].Destinatarios);
    EXPECT_EQ(QStringList({caso.mail}), servidor.Ordenes().filter(QRegularExpression("^MAIL")));
  }
}

// An old server that refuses EHLO still gets the message, after HELO.
TEST(TransporteSmtpClienteTest, HeloCuandoSeRechazaEhlo) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Plano, {}, 0, {"--sin-ehlo"});
  ConfiguracionCorreo configuracion = ConfiguracionPara(servidor);
  configuracion.Dominio = "equipo.example.org";
  TransporteSmtp transporte(configuracion);
  const auto fallo = Entregar(transporte, Mensaje({"ana@example.org"}));
  ASSERT_FALSE(fallo) << fallo->what();
  transporte.CerrarSesion();
  EXPECT_EQ(1u, servidor.Recibidos().size());
  EXPECT_EQ(QStringList(
                {"CONEXION", "EHLO equipo.example.org", "HELO equipo.example.org", "MAIL", "QUIT"}),
            servidor.Ordenes());
}

// A refused recipient in a pipelined group: the server already took DATA for
// the others, so the connection is ended before the final dot and nobody gets
// the message; the next message goes on a new connection.
TEST(TransporteSmtpClienteTest, DestinatarioRechazadoEnGrupoNoEntregaANadie) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Plano, {}, 0, {"--pipelining"});
  TransporteSmtp transporte(ConfiguracionPara(servidor));
  transporte.IniciarSesion();
  const auto fallo = Entregar(transporte, Mensaje({"ana@example.org", "rechazar@example.org"}));
  ASSERT_TRUE(fallo);
  EXPECT_EQ(CausaFallo::DestinatarioRechazado, fallo->Causa());
  EXPECT_EQ(ClaseFallo::Permanente, fallo->Clase());
  EXPECT_EQ(QString("550 5.1.1 <rechazar@example.org>: Recipient address rejected: User unknown"),
            fallo->Respuesta());
  EXPECT_TRUE(servidor.Recibidos().empty());

  const auto otro = Entregar(transporte, Mensaje({"luis@example.org"}));
  ASSERT_FALSE(otro) << otro->what();
  transporte.CerrarSesion();
  ASSERT_EQ(1u, servidor.Recibidos().size());
  EXPECT_EQ(QStringList({"luis@example.org"}), servidor.Recibidos()[0].Destinatarios);
  EXPECT_EQ(2, servidor.Conexiones());
}

// SIZE: a message over the server's limit is refused before MAIL, for good,
// naming both sizes; one within it goes.
TEST(TransporteSmtpClienteTest, LimiteDeTamanoDelServidor) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Plano, {}, 0, {"--limite", "2000"});
  TransporteSmtp transporte(ConfiguracionPara(servidor));
  const auto grande = Entregar(transporte, Mensaje({"ana@example.org"}, 40));
  ASSERT_TRUE(grande);
  EXPECT_EQ(CausaFallo::MensajeRechazado, grande->Causa());
  EXPECT_EQ(ClaseFallo::Permanente, grande->Clase());
  EXPECT_EQ(QString("El mensaje ocupa 2894 bytes y el servidor %1 admite como mucho 2000 bytes "
                    "(SIZE)")
                .arg(servidor.Url()),
            grande->Descripcion());
  EXPECT_FALSE(servidor.Ordenes().contains("MAIL"));
  const auto pequeno = Entregar(transporte, Mensaje({"ana@example.org"}, 20));
  ASSERT_FALSE(pequeno) << pequeno->what();
  EXPECT_EQ(1u, servidor.Recibidos().size());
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
    perfil.Poner(caso.clave, caso.valor);
    const auto fallo = IniciarSesion(LeerConfiguracion(perfil));
    ASSERT_TRUE(fallo);
    EXPECT_EQ(CausaFallo::Tls, fallo->Causa());
    EXPECT_TRUE(fallo->Descripcion().startsWith(QString(caso.descripcion).arg(caso.servidor.Url())))
        << fallo->what();
    EXPECT_EQ(QString("QUIT"), caso.servidor.Ordenes().last());
  }
}

}  // namespace
