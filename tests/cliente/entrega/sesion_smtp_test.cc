// The SMTP session and its transport over a scripted peer
// (tests/support/flujo_guionado.h): what a real server cannot show on
// demand, with the clock injected. The same paths against the real test
// server are in transporte_smtp_test.cc.
#include "cliente/entrega/sesion_smtp.h"

#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "cliente/entrega/transporte_smtp.h"
#include "cliente/fallo_correo.h"
#include "cliente/mensaje/lector_mensaje.h"
#include "tests/support/fallo_cliente.h"
#include "tests/support/flujo_guionado.h"

namespace {

const QString kDestino = QStringLiteral("smtp://127.0.0.1:25");

QByteArray Cuerpo(int lineas) {
  return "Subject: x\r\n\r\n" + (QByteArray(70, 'a') + "\r\n").repeated(lineas);
}

// A message to ana@ with `lineas` body lines of 72 bytes.
MensajeCompuesto Mensaje(int lineas = 1) {
  MensajeCompuesto m;
  m.Remitente = "cartero@example.org";
  m.Destinatarios = {"ana@example.org"};
  m.Abrir = [lineas](FinLinea fin, bool duplicarPuntos) {
    return std::make_unique<LectorMensaje>(EsqueletoMensaje{Cuerpo(lineas), {}},
                                           std::vector<CuerpoAdjunto>{}, fin, duplicarPuntos);
  };
  return m;
}

// The peer's side of a plain delivery of Mensaje() to ana@, without
// PIPELINING, up to the reply to the final dot.
void GuionDeEntrega(FlujoGuionado& par) {
  par.Envia("220 smtp.example.org ESMTP\r\n")
      .Envia("250-smtp.example.org\r\n250 8BITMIME\r\n")
      .Envia("250 2.1.0 Ok\r\n")
      .Envia("250 2.1.5 Ok\r\n")
      .Envia("354 Adelante\r\n")
      .Envia("250 2.0.0 Ok: queued\r\n");
}

const std::string kOrdenesDeEntrega =
    "EHLO equipo.example.org\r\nMAIL FROM:<cartero@example.org>\r\n"
    "RCPT TO:<ana@example.org>\r\nDATA\r\n";

// A peer that takes a few bytes per write still gets every command and the
// whole message, in order.
TEST(SesionSmtpGuionada, EscriturasParcialesLleganEnteras) {
  auto flujo = std::make_unique<FlujoGuionado>();
  FlujoGuionado& par = *flujo;
  GuionDeEntrega(par);
  par.Envia("221 Adios\r\n");
  par.MaximoPorEscritura = 7;
  TransporteSmtp transporte(ConfiguracionGuionada(), std::move(flujo));
  const auto fallo = FalloDelCliente([&] { transporte.Entregar(Mensaje(40)); });
  ASSERT_FALSE(fallo) << fallo->what();
  transporte.CerrarSesion();
  EXPECT_EQ(kOrdenesDeEntrega + Cuerpo(40).toStdString() + ".\r\nQUIT\r\n", par.Recibido);
  EXPECT_GT(par.Escrituras, static_cast<int>(par.Recibido.size() / 7));
  EXPECT_EQ(QString("250 2.0.0 Ok: queued"), transporte.Constancia());
  EXPECT_TRUE(par.Agotado());
}

// A reset in the middle of a reply is a reset, said as such, and the
// session knows the connection was lost (a new one may succeed).
TEST(SesionSmtpGuionada, CorteEnMedioDeUnaRespuesta) {
  struct Caso {
    const char* nombre;
    std::vector<std::string> antes;  // what the peer sends before the reset
    std::string escrito;             // what the client wrote by then
  };
  const Caso casos[] = {
      {"en el saludo", {"220-smtp.example.org\r\n"}, ""},
      {"a media linea del saludo", {"220 smtp.exa"}, ""},
      {"en la respuesta a ehlo",
       {"220 smtp.example.org\r\n", "250-smtp.example.org\r\n250-PIPELINING\r\n"},
       "EHLO equipo.example.org\r\n"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    auto flujo = std::make_unique<FlujoGuionado>();
    FlujoGuionado& par = *flujo;
    for (const std::string& bytes : caso.antes) par.Envia(bytes);
    par.Corta(ECONNRESET);
    SesionSmtp sesion(ConfiguracionGuionada(), nullptr, std::move(flujo));
    const auto fallo = FalloDelCliente([&] { sesion.Abrir(); });
    ASSERT_TRUE(fallo);
    EXPECT_EQ(CausaFallo::Conexion, fallo->Causa());
    EXPECT_EQ(ClaseFallo::Temporal, fallo->Clase());
    EXPECT_EQ("El servidor " + kDestino + " cortó la conexión (el servidor cortó la conexión)",
              fallo->Descripcion());
    EXPECT_TRUE(sesion.Perdida());
    EXPECT_FALSE(sesion.Abierta());
    EXPECT_EQ(caso.escrito, par.Recibido);
  }
}

// Bytes that come in the clear after the 220 to STARTTLS, in the same read,
// were not sent under TLS: a man in the middle may have put them there to
// be taken as the server's replies once TLS is up. The session refuses to
// go on, and says why, instead of dropping them.
TEST(SesionSmtpGuionada, ClaroTrasElSiDeStartTlsSeRechaza) {
  auto flujo = std::make_unique<FlujoGuionado>();
  FlujoGuionado& par = *flujo;
  par.Envia("220 smtp.example.org\r\n")
      .Envia("250-smtp.example.org\r\n250 STARTTLS\r\n")
      .Envia("220 2.0.0 Ready to start TLS\r\n250-inyectado\r\n250 AUTH PLAIN\r\n");
  SesionSmtp sesion(ConfiguracionGuionada(), nullptr, std::move(flujo));
  const auto fallo = FalloDelCliente([&] { sesion.Abrir(); });
  ASSERT_TRUE(fallo);
  EXPECT_EQ(CausaFallo::Protocolo, fallo->Causa());
  EXPECT_EQ(ClaseFallo::Permanente, fallo->Clase());
  EXPECT_EQ("El servidor " + kDestino +
                " envió datos en claro tras aceptar STARTTLS; se abandona la conexión "
                "(posible inyección de órdenes)",
            fallo->Descripcion());
  // Nothing more was said, in the clear or under TLS.
  EXPECT_EQ("EHLO equipo.example.org\r\nSTARTTLS\r\n", par.Recibido);
  EXPECT_FALSE(par.ConTls());
  EXPECT_FALSE(sesion.Abierta());
}

// The same 220 alone leads to TLS and a new EHLO, whose reply is believed.
TEST(SesionSmtpGuionada, StartTlsSinNadaDetrasSigue) {
  auto flujo = std::make_unique<FlujoGuionado>();
  FlujoGuionado& par = *flujo;
  par.Envia("220 smtp.example.org\r\n")
      .Envia("250-smtp.example.org\r\n250 STARTTLS\r\n")
      .Envia("220 2.0.0 Ready to start TLS\r\n")
      .Envia("250-smtp.example.org\r\n250 AUTH PLAIN\r\n");
  SesionSmtp sesion(ConfiguracionGuionada(), nullptr, std::move(flujo));
  const auto fallo = FalloDelCliente([&] { sesion.Abrir(); });
  ASSERT_FALSE(fallo) << fallo->what();
  EXPECT_TRUE(par.ConTls());
  EXPECT_EQ("EHLO equipo.example.org\r\nSTARTTLS\r\nEHLO equipo.example.org\r\n", par.Recibido);
  EXPECT_EQ(std::vector<std::string>{"PLAIN"}, sesion.Extensiones().Mecanismos);
}

// A STARTTLS the server offers and then refuses (454): with
// `tls = oportunista` and no user the message goes on in the clear, as
// cartero-perfil(5) warns; with a user or `tls = obligatorio` nothing more
// than QUIT is said, in the clear.
TEST(SesionSmtpGuionada, StartTlsRechazadoSigueEnClaroSoloSiNadaExigeTls) {
  struct Caso {
    const char* nombre;
    bool usuario;
    bool obligatorio;
  };
  const Caso casos[] = {
      {"oportunista sin usuario", false, false},
      {"con usuario", true, false},
      {"tls obligatorio", false, true},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    auto flujo = std::make_unique<FlujoGuionado>();
    FlujoGuionado& par = *flujo;
    par.Envia("220 smtp.example.org\r\n")
        .Envia("250-smtp.example.org\r\n250-STARTTLS\r\n250 AUTH PLAIN\r\n")
        .Envia("454 4.7.0 TLS not available due to temporary reason\r\n");
    const bool exige = caso.usuario || caso.obligatorio;
    if (exige) {
      par.Envia("221 Adios\r\n");
    } else {
      par.Envia("250 2.1.0 Ok\r\n")
          .Envia("250 2.1.5 Ok\r\n")
          .Envia("354 Adelante\r\n")
          .Envia("250 2.0.0 Ok: queued\r\n");
    }
    ConfiguracionCorreo configuracion = ConfiguracionGuionada();
    configuracion.TlsObligatorio = caso.obligatorio;
    if (caso.usuario) {
      configuracion.Usuario = "ana";
      configuracion.ClaveComando = "printf '%s\\n' secreto";
    }
    TransporteSmtp transporte(configuracion, std::move(flujo));
    const auto fallo = FalloDelCliente([&] { transporte.Entregar(Mensaje()); });
    EXPECT_FALSE(par.ConTls());
    if (!exige) {
      ASSERT_FALSE(fallo) << fallo->what();
      EXPECT_EQ(
          "EHLO equipo.example.org\r\nSTARTTLS\r\nMAIL FROM:<cartero@example.org>\r\n"
          "RCPT TO:<ana@example.org>\r\nDATA\r\n" +
              Cuerpo(1).toStdString() + ".\r\n",
          par.Recibido);
      continue;
    }
    ASSERT_TRUE(fallo);
    EXPECT_EQ(CausaFallo::Tls, fallo->Causa());
    EXPECT_EQ("El servidor " + kDestino +
                  " no pudo iniciar TLS: 454 4.7.0 TLS not available due to temporary reason",
              fallo->Descripcion());
    EXPECT_EQ("EHLO equipo.example.org\r\nSTARTTLS\r\nQUIT\r\n", par.Recibido);
    EXPECT_FALSE(par.Abierta());
  }
}

// A peer that takes a byte every two seconds never lets a single write wait
// `tiempo_espera` (5 s), yet the whole data phase is bounded: `tiempo_espera`
// plus a second per KiB. A peer as slow per write that takes whole blocks
// gets the message.
TEST(SesionSmtpGuionada, TransferenciaQueGoteaTieneUnLimiteTotal) {
  struct Caso {
    const char* nombre;
    std::size_t maximoPorEscritura;
    bool entrega;
  };
  const Caso casos[] = {
      {"un byte por escritura", 1, false},
      {"bloques enteros", 0, true},
  };
  const int lineas = 100;
  const std::uint64_t tamano = static_cast<std::uint64_t>(Cuerpo(lineas).size());
  ASSERT_EQ(7214u, tamano);
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    auto flujo = std::make_unique<FlujoGuionado>();
    FlujoGuionado& par = *flujo;
    GuionDeEntrega(par);
    par.DuracionEscritura = std::chrono::seconds(2);
    par.MaximoPorEscritura = caso.maximoPorEscritura;
    TransporteSmtp transporte(ConfiguracionGuionada(5), std::move(flujo));
    const auto fallo = FalloDelCliente([&] { transporte.Entregar(Mensaje(lineas)); });
    if (caso.entrega) {
      ASSERT_FALSE(fallo) << fallo->what();
      EXPECT_EQ(kOrdenesDeEntrega + Cuerpo(lineas).toStdString() + ".\r\n", par.Recibido);
      continue;
    }
    ASSERT_TRUE(fallo);
    EXPECT_EQ(CausaFallo::Conexion, fallo->Causa());
    EXPECT_EQ(ClaseFallo::Temporal, fallo->Clase());
    // 5 seconds and 7 KiB at 1 KiB a second.
    EXPECT_EQ("El servidor " + kDestino +
                  " no recibió el mensaje (7214 bytes) en 12 segundos: la conexión es "
                  "demasiado lenta",
              fallo->Descripcion());
    // Six writes of a byte in the twelve seconds, and no final dot.
    EXPECT_EQ(kOrdenesDeEntrega + Cuerpo(lineas).left(6).toStdString(), par.Recibido);
    EXPECT_FALSE(par.Abierta());
  }
}

// With a user, nothing of the sign-on leaves before TLS is up and the
// certificate trusted: a failed handshake ends the connection at once; a
// refused certificate, after a completed handshake, still gets QUIT.
TEST(SesionSmtpGuionada, SinTlsVerificadoNoSeIniciaSesion) {
  struct Caso {
    const char* nombre;
    FalloRed fallo;
    QString descripcion;
    std::string despues;  // what the client wrote after STARTTLS
  };
  const Caso casos[] = {
      {"saludo tls fallido",
       {FalloRed::Tipo::Tls, 0, 0, "sslv3 alert handshake failure"},
       "No se puede establecer TLS con el servidor " + kDestino +
           " (sslv3 alert handshake failure)",
       ""},
      {"certificado de otro nombre",
       {FalloRed::Tipo::Certificado, X509_V_ERR_IP_ADDRESS_MISMATCH, 0, "IP address mismatch"},
       "El certificado del servidor " + kDestino +
           " no es para el nombre «127.0.0.1» (IP address mismatch)",
       "QUIT\r\n"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    auto flujo = std::make_unique<FlujoGuionado>();
    FlujoGuionado& par = *flujo;
    par.Envia("220 smtp.example.org\r\n")
        .Envia("250-smtp.example.org\r\n250-STARTTLS\r\n250 AUTH PLAIN\r\n")
        .Envia("220 2.0.0 Ready\r\n")
        .FallaTls(caso.fallo)
        .Envia("221 Adios\r\n");
    ConfiguracionCorreo configuracion = ConfiguracionGuionada();
    configuracion.Usuario = "ana";
    configuracion.ClaveComando = "printf '%s\\n' secreto";
    TransporteSmtp transporte(configuracion, std::move(flujo));
    const auto fallo = FalloDelCliente([&] { transporte.IniciarSesion(); });
    ASSERT_TRUE(fallo);
    EXPECT_EQ(CausaFallo::Tls, fallo->Causa());
    EXPECT_EQ(caso.descripcion, fallo->Descripcion());
    EXPECT_EQ("EHLO equipo.example.org\r\nSTARTTLS\r\n" + caso.despues, par.Recibido);
    EXPECT_FALSE(par.Abierta());
  }
}

// The name the client gives in EHLO: `dominio`, else this host's full name,
// else the sender's domain, else a full name that names nobody; always a
// full name, whatever the machine is called. The host's name is asked only
// without `dominio`, and here of the test, not of the machine's resolver.
int preguntasMaquina = 0;

TEST(SesionSmtpGuionada, ElEhloDaSiempreUnNombreCompleto) {
  using Nombre = QString (*)();
  const Nombre completo = [] {
    ++preguntasMaquina;
    return QString("maquina.example.net");
  };
  const Nombre ninguno = [] {
    ++preguntasMaquina;
    return QString();
  };
  struct Caso {
    const char* nombre;
    QString dominio;
    Nombre maquina;
    QString remitente;
    QString ehlo;
    int preguntas;  // how often the host's name was asked for
  };
  const Caso casos[] = {
      {"el dominio del perfil", "equipo.example.org", completo, "cartero@example.org",
       "equipo.example.org", 0},
      {"sin dominio, el nombre completo de la maquina", "", completo, "cartero@example.org",
       "maquina.example.net", 1},
      {"sin dominio ni nombre completo, el del remitente", "", ninguno, "cartero@example.org",
       "example.org", 1},
      {"ni el remitente tiene uno", "", ninguno, "cartero@localhost", "localhost.localdomain", 1},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    preguntasMaquina = 0;
    auto flujo = std::make_unique<FlujoGuionado>();
    FlujoGuionado& par = *flujo;
    par.Envia("220 smtp.example.org\r\n").Envia("250 smtp.example.org\r\n");
    ConfiguracionCorreo configuracion = ConfiguracionGuionada();
    configuracion.Dominio = caso.dominio;
    configuracion.NombreMaquina = caso.maquina;
    configuracion.Remitente = Buzon{{}, caso.remitente};
    SesionSmtp sesion(configuracion, nullptr, std::move(flujo));
    const auto fallo = FalloDelCliente([&] { sesion.Abrir(); });
    ASSERT_FALSE(fallo) << fallo->what();
    EXPECT_EQ("EHLO " + caso.ehlo.toStdString() + "\r\n", par.Recibido);
    EXPECT_TRUE(EsNombreCompleto(caso.ehlo));
    EXPECT_EQ(caso.preguntas, preguntasMaquina);
  }
}

}  // namespace
