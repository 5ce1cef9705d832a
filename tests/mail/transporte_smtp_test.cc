#include "mail/transporte_smtp.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

#include "common/error.h"
#include "mail/componente_correo.h"
#include "mail/errores_correo.h"
#include "tests/mail/ayuda_correo.h"
#include "tests/mail/lector_mime.h"
#include "tests/support/servidor_smtp.h"

namespace {

// Drives the component the way the mailer does: sign on, attachments,
// subject, note, recipients (resolved), send.
struct Envio {
  // The defaults make a message that the server accepts, so a test sets only the parts it is
  // about.
  QStringList Para{"Ana <ana@example.org>"};
  QStringList Copia;
  QString Asunto = "Asunto";
  // The note uses the caller's line end, \n\r; what reaches the server must have \r\n instead.
  QString Nota = "Hola\n\r";
  std::vector<Adjunto> Adjuntos;
};

class TransporteSmtpTest : public ::testing::Test {
 protected:
  Perfil PerfilPara(const ServidorSmtp& servidor) {
    Perfil perfil;
    perfil.Poner("transporte", servidor.Url());
    perfil.Poner("remitente", "Cartero <cartero@example.org>");
    perfil.Poner("tiempo_espera", "5");
    if (!servidor.Certificado().isEmpty()) perfil.Poner("tls_ca", servidor.Certificado());
    return perfil;
  }

  // Takes the profile by value, so the caller's copy stays without a user. The password itself is
  // not in the profile, only a command that prints it.
  static Perfil ConAutenticacion(Perfil perfil) {
    perfil.Poner("usuario", ServidorSmtp::kUsuario);
    perfil.Poner("clave_comando", ServidorSmtp::ClaveComando());
    return perfil;
  }

  // Signs on; returns the failure, if any.
  static std::optional<ErrorEjecucion> IniciarSesion(VbMail& vb) {
    try {
      // Writing 1 to property 4 signs on. Only then does 5 hold the session's identifier, which
      // the message control needs in 31 before it can send.
      vb.MAPISess().Escribir(4, int16_t{1});
      vb.MAPIMess().Escribir(31, std::get<int32_t>(vb.MAPISess().Leer(5)));
      return std::nullopt;
    } catch (const ErrorEjecucion& e) {
      return e;
    }
  }

  static std::optional<ErrorEjecucion> Enviar(VbMail& vb, const Envio& envio) {
    try {
      ControlMensajes& m = vb.MAPIMess();
      for (const Adjunto& a : envio.Adjuntos) {
        m.Escribir(7, std::get<int32_t>(m.Leer(6)));
        m.Escribir(8, a.Nombre);
        m.Escribir(9, a.Ruta);
      }
      m.Escribir(32, envio.Asunto);
      m.Escribir(20, envio.Nota);
      for (const auto& [lista, tipo] : {std::pair{envio.Para, int16_t{1}}, {envio.Copia, int16_t{2}}}) {
        for (const QString& nombre : lista) {
          m.RecipIndex(static_cast<int16_t>(m.RecipCount()));
          m.RecipDisplayName(nombre);
          m.Action(13);
          m.RecipType(tipo);
        }
      }
      m.Escribir(34, int16_t{3});
      return std::nullopt;
    } catch (const ErrorEjecucion& e) {
      return e;
    }
  }

  // Signs on and sends; the first failure, if any.
  static std::optional<ErrorEjecucion> IniciarYEnviar(const Perfil& perfil, const Envio& envio) {
    auto vb = CrearVbMail(perfil);
    if (auto fallo = IniciarSesion(*vb)) return fallo;
    return Enviar(*vb, envio);
  }

  QTemporaryDir temporal_;
};

TEST_F(TransporteSmtpTest, EntregaEnClaroATodosLosDestinatariosEnUnaTransaccion) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Plano);
  Envio envio;
  envio.Para = {"Ana <ana@example.org>", "luis@example.org"};
  envio.Copia = {"Eva Núñez <eva@example.org>"};
  envio.Asunto = "Año nuevo";
  envio.Nota = "Línea 1\n\rLínea 2\n\r";
  const auto fallo = IniciarYEnviar(PerfilPara(servidor), envio);
  ASSERT_FALSE(fallo) << fallo->what();

  const auto recibidos = servidor.Recibidos();
  // Three recipients must give one message on the server, not three.
  ASSERT_EQ(1u, recibidos.size());
  EXPECT_EQ(QString("cartero@example.org"), recibidos[0].Remitente);
  // The envelope holds bare addresses, To before Cc; the display names stay in the headers.
  EXPECT_EQ(QStringList({"ana@example.org", "luis@example.org", "eva@example.org"}),
            recibidos[0].Destinatarios);
  const QByteArray bytes = recibidos[0].Datos();
  // SMTP ends lines with CR LF, so a lone \n or \r left over from the note would be an error.
  EXPECT_TRUE(SoloCrlf(bytes));
  const MensajeLeido m = LeerMime(bytes);
  ASSERT_TRUE(m.Valido);
  EXPECT_EQ(QString("Año nuevo"), m.Asunto);
  EXPECT_EQ(std::vector<Buzon>({{"Eva Núñez", "eva@example.org"}}), m.Copia);
  EXPECT_EQ(QString("Línea 1\r\nLínea 2\r\n"), m.Nota);
}

TEST_F(TransporteSmtpTest, EntregaConStartTlsYCertificadoPropio) {
  ServidorSmtp servidor(ServidorSmtp::Modo::StartTls);
  // The client trusts this server only because PerfilPara names its certificate in tls_ca.
  const auto fallo = IniciarYEnviar(PerfilPara(servidor), Envio{});
  ASSERT_FALSE(fallo) << fallo->what();
  EXPECT_EQ(1u, servidor.Recibidos().size());
}

TEST_F(TransporteSmtpTest, EntregaConAutenticacion) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Autenticacion);
  const auto fallo = IniciarYEnviar(ConAutenticacion(PerfilPara(servidor)), Envio{});
  ASSERT_FALSE(fallo) << fallo->what();
  const auto recibidos = servidor.Recibidos();
  ASSERT_EQ(1u, recibidos.size());
  EXPECT_EQ(QString(ServidorSmtp::kUsuario), recibidos[0].Usuario);
}

}  // namespace
