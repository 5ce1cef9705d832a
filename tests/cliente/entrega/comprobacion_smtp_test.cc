#include "cliente/entrega/comprobacion_smtp.h"

#include <gtest/gtest.h>

#include <QFile>
#include <optional>

#include "cliente/fallo_correo.h"
#include "tests/support/servidor_smtp.h"

namespace {

// Every line of the check, and its failure if any.
struct Resultado {
  QStringList Lineas;
  std::optional<FalloCorreo> Fallo;
};

// Lines are appended as the check reports them, so those given before an exception survive beside
// the failure. Reading the profile is inside the try too, and a refused profile also ends up in
// Fallo.
Resultado Comprobar(const Perfil& perfil) {
  Resultado r;
  try {
    ComprobarSmtp(LeerConfiguracion(perfil), [&](const QString& l) { r.Lineas.append(l); });
  } catch (const FalloCorreo& fallo) {
    r.Fallo = fallo;
  }
  return r;
}

TEST(ComprobacionSmtpTest, UnaLineaPorPaso) {
  ServidorSmtp plano(ServidorSmtp::Modo::Plano);
  ServidorSmtp conClave(ServidorSmtp::Modo::Autenticacion);
  ServidorSmtp otro(ServidorSmtp::Modo::StartTls);
  const int cerrado = PuertoCerrado();
  const QString marca = otro.Certificado() + ".ejecutada";
  struct Caso {
    const char* nombre;
    QString transporte;
    QString tlsCa;
    QString clave;  // clave_comando; empty: no user
    QString linea;  // a line the check must give
    std::optional<CausaFallo> causa;
    QString falla;  // the failure's line: the step that failed, then the description
  };
  const Caso casos[] = {
      {"en claro", plano.Url(), {}, {}, "Autenticación: ninguna (el perfil no da «usuario»)", {}},
      {"starttls con la autoridad de prueba",
       otro.Url(),
       otro.Certificado(),
       {},
       "Certificado: verificado",
       {}},
      {"autenticacion",
       conClave.Url(),
       conClave.Certificado(),
       ServidorSmtp::ClaveComando(),
       "Autenticación: PLAIN aceptada para «ana»",
       {}},
      {"contrasena equivocada", conClave.Url(), conClave.Certificado(), "echo otra",
       QString("El servidor %1 rechazó el usuario «ana» o su contraseña: 535 5.7.8 "
               "Authentication credentials invalid")
           .arg(conClave.Url()),
       CausaFallo::Autenticacion, "Autenticación: FALLO: "},
      // The certificate of another server: the command must not run.
      {"autoridad equivocada", conClave.Url(), otro.Certificado(),
       QString("touch '%1'; echo x").arg(marca),
       "Certificado: no verificado (self-signed certificate)", CausaFallo::Tls,
       "Certificado: FALLO: "},
      {"servidor caido",
       QString("smtp://127.0.0.1:%1").arg(cerrado),
       {},
       {},
       QString("No se puede conectar con el servidor smtp://127.0.0.1:%1: conexión "
               "rechazada")
           .arg(cerrado),
       CausaFallo::Conexion,
       "Conexión: FALLO: "},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    Perfil perfil;
    perfil.Poner("transporte", caso.transporte);
    perfil.Poner("remitente", "cartero@example.org");
    perfil.Poner("dominio", "equipo.example.org");
    perfil.Poner("tiempo_espera", "5");
    perfil.Poner("tls_ca", caso.tlsCa);
    if (!caso.clave.isEmpty()) {
      perfil.Poner("usuario", ServidorSmtp::kUsuario);
      perfil.Poner("clave_comando", caso.clave);
    }
    const Resultado r = Comprobar(perfil);
    if (caso.causa) {
      ASSERT_TRUE(r.Fallo);
      EXPECT_EQ(*caso.causa, r.Fallo->Causa());
      // The line is a step's, or the failure's description that the caller says.
      EXPECT_TRUE(r.Lineas.contains(caso.linea) || r.Fallo->Descripcion() == caso.linea)
          << r.Lineas.join('\n').toStdString() << "\n"
          << r.Fallo->what();
      // Said under the step that failed, then the reply to the QUIT said
      // after it while the server was still there.
      const QString falla = caso.falla + r.Fallo->Descripcion();
      ASSERT_TRUE(r.Lineas.contains(falla)) << r.Lineas.join('\n').toStdString();
      const bool conectado = r.Fallo->Causa() != CausaFallo::Conexion;
      EXPECT_EQ(conectado ? r.Lineas.size() - 2 : r.Lineas.size() - 1, r.Lineas.indexOf(falla))
          << r.Lineas.join('\n').toStdString();
      if (conectado) EXPECT_TRUE(r.Lineas.last().startsWith("QUIT: 221"));
    } else {
      EXPECT_TRUE(r.Lineas.contains(caso.linea)) << r.Lineas.join('\n').toStdString();
      EXPECT_FALSE(r.Fallo) << r.Fallo->what();
      EXPECT_TRUE(r.Lineas.last().startsWith("QUIT: 221")) << r.Lineas.join('\n').toStdString();
    }
  }
  EXPECT_FALSE(QFile::exists(marca));
  // Nothing is ever sent.
  EXPECT_TRUE(plano.Recibidos().empty());
  EXPECT_TRUE(conClave.Recibidos().empty());
  EXPECT_TRUE(otro.Recibidos().empty());
}

}  // namespace
