#include "cliente/configuracion/configuracion_correo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>

#include "cliente/fallo_correo.h"
#include "common/error.h"
#include "tests/support/archivos_prueba.h"

namespace {

// Builds the profile in memory, with no file behind it, which is why the failure texts expected
// from such profiles say only «del perfil» and give no path.
Perfil Con(std::initializer_list<std::pair<const char*, QString>> valores) {
  Perfil perfil;
  for (const auto& [clave, valor] : valores) perfil.Poner(clave, valor);
  return perfil;
}

// A user "ana" on a host that has only the single-label name "vm": what the
// machine's resolver would say is no test's business.
EquipoLocal EquipoSinNombreCompleto(bool) { return {"ana", "vm"}; }

TEST(LeerConfiguracion, ValoresPredeterminados) {
  const QByteArray antes = qgetenv("XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", "/datos");
  const ConfiguracionCorreo c = LeerConfiguracion(Perfil(), EquipoSinNombreCompleto);
  qputenv("XDG_DATA_HOME", antes);
  EXPECT_EQ(ConfiguracionCorreo::Tipo::Maildir, c.TipoTransporte);
  EXPECT_EQ(QString("/datos/cartero/salida"), c.Ruta);
  EXPECT_TRUE(c.Remitente.Direccion.contains(u'@'));
  EXPECT_EQ(kTiempoEsperaPredeterminado, c.TiempoEspera);
  EXPECT_FALSE(c.TlsObligatorio);
}

TEST(LeerConfiguracion, Transportes) {
  struct Caso {
    const char* nombre;
    QString transporte;
    ConfiguracionCorreo::Tipo tipo;
    QString destino;
  };
  const Caso casos[] = {
      {"maildir", "maildir:/var/salida", ConfiguracionCorreo::Tipo::Maildir, "maildir:/var/salida"},
      {"smtp con puerto", "smtp://correo.example.org:587", ConfiguracionCorreo::Tipo::Smtp,
       "smtp://correo.example.org:587"},
      {"smtp sin puerto", "smtp://correo.example.org", ConfiguracionCorreo::Tipo::Smtp,
       "smtp://correo.example.org:25"},
      {"smtps sin puerto", "SMTPS://correo.example.org/", ConfiguracionCorreo::Tipo::Smtps,
       "smtps://correo.example.org:465"},
      {"smtp ipv6", "smtp://[::1]:2525", ConfiguracionCorreo::Tipo::Smtp, "smtp://[::1]:2525"},
      {"sendmail", "sendmail:/usr/sbin/sendmail", ConfiguracionCorreo::Tipo::Sendmail,
       "sendmail:/usr/sbin/sendmail"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    // The sender is given because smtp and sendmail refuse a default one without a full domain,
    // which would make these rows depend on the name of the host.
    const ConfiguracionCorreo c =
        LeerConfiguracion(Con({{"transporte", caso.transporte}, {"remitente", "a@example.org"}}));
    EXPECT_EQ(caso.tipo, c.TipoTransporte);
    EXPECT_EQ(caso.destino, c.Destino());
  }
}

TEST(LeerConfiguracion, ValoresQueNoSirven) {
  QTemporaryDir temporal;
  struct Caso {
    const char* nombre;
    Perfil perfil;
    QString descripcion;
  };
  const Caso casos[] = {
      {"transporte desconocido", Con({{"transporte", "pop3://x"}}),
       "La clave «transporte» del perfil no es un transporte conocido: «pop3://x» (se espera "
       "maildir:, smtp://, smtps:// o sendmail:)"},
      {"smtp sin servidor", Con({{"transporte", "smtp://"}, {"remitente", "a@example.org"}}),
       "La clave «transporte» del perfil no es un servidor válido: «smtp://» (se espera "
       "smtp://servidor:puerto o smtps://servidor:puerto)"},
      {"smtp con ruta", Con({{"transporte", "smtp://x/y/z"}, {"remitente", "a@example.org"}}),
       "La clave «transporte» del perfil no es un servidor válido: «smtp://x/y/z» (se espera "
       "smtp://servidor:puerto o smtps://servidor:puerto)"},
      {"maildir relativo", Con({{"transporte", "maildir:salida"}}),
       "La clave «transporte» del perfil debe dar la ruta absoluta del buzón de salida: «salida»"},
      {"sendmail relativo", Con({{"transporte", "sendmail:sendmail"}}),
       "La clave «transporte» del perfil debe dar la ruta absoluta del programa sendmail: "
       "«sendmail:sendmail»"},
      {"smtp sin remitente en una maquina sin nombre completo",
       Con({{"transporte", "smtp://x:25"}}),
       "Falta la clave «remitente» en el perfil: sin ella, el remitente sería «ana@vm», que no "
       "tiene un dominio completo y los servidores rechazan; ponga «remitente» o «dominio» en el "
       "perfil para usar el transporte smtp://x:25"},
      {"sendmail sin remitente en una maquina sin nombre completo",
       Con({{"transporte", "sendmail:/bin/true"}}),
       "Falta la clave «remitente» en el perfil: sin ella, el remitente sería «ana@vm», que no "
       "tiene un dominio completo y los servidores rechazan; ponga «remitente» o «dominio» en el "
       "perfil para usar el transporte sendmail:/bin/true"},
      {"remitente mal formado", Con({{"remitente", "cartero"}}),
       "La clave «remitente» del perfil no es una dirección de correo válida: «cartero»"},
      {"usuario sin orden de clave", Con({{"usuario", "ana"}}),
       "Falta la clave «clave_comando» en el perfil: el usuario «ana» necesita una orden que dé su "
       "contraseña"},
      {"tls desconocido", Con({{"tls", "siempre"}}),
       "La clave «tls» del perfil debe ser «obligatorio» u «oportunista», no «siempre»"},
      {"tls_ca que falta", Con({{"tls_ca", "/no/existe.pem"}}),
       "La clave «tls_ca» del perfil nombra un archivo que no existe o no se puede leer: "
       "«/no/existe.pem»"},
      {"tiempo no numerico", Con({{"tiempo_espera", "mucho"}}),
       "La clave «tiempo_espera» del perfil debe ser un número de segundos entre 1 y 3600, no "
       "«mucho»"},
      {"tiempo cero", Con({{"tiempo_espera", "0"}}),
       "La clave «tiempo_espera» del perfil debe ser un número de segundos entre 1 y 3600, no «0»"},
      {"dominio de una sola etiqueta", Con({{"dominio", "equipo"}}),
       "La clave «dominio» del perfil no es un nombre de máquina completo (con al menos un punto, "
       "como «equipo.example.org»): «equipo»"},
      {"dominio con caracteres ajenos", Con({{"dominio", "equipo .example.org"}}),
       "La clave «dominio» del perfil no es un nombre de máquina completo (con al menos un punto, "
       "como «equipo.example.org»): «equipo .example.org»"},
      {"autenticacion desconocida", Con({{"autenticacion", "cram-md5"}}),
       "La clave «autenticacion» del perfil debe ser «automatica», «plain», «login», «xoauth2» u "
       "«oauthbearer», no «cram-md5»"},
      {"autenticacion sin usuario", Con({{"autenticacion", "xoauth2"}}),
       "Falta la clave «usuario» en el perfil: «autenticacion = xoauth2» necesita la cuenta con "
       "la que iniciar la sesión"},
      {"envio desconocido", Con({{"envio", "luego"}}),
       "La clave «envio» del perfil debe ser «inmediato» o «diferido», no «luego»"},
      {"envio diferido sin cola", Con({{"envio", "diferido"}, {"cola", "no"}}),
       "La clave «envio» del perfil «diferido» necesita la cola de salida, que «cola = no» "
       "desactiva"},
      {"destinatarios por envio cero", Con({{"destinatarios_por_envio", "0"}}),
       "La clave «destinatarios_por_envio» del perfil debe ser un número de destinatarios entre "
       "1 y 100000, no «0»"},
      {"destinatarios por envio no numerico", Con({{"destinatarios_por_envio", "mil"}}),
       "La clave «destinatarios_por_envio» del perfil debe ser un número de destinatarios entre "
       "1 y 100000, no «mil»"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    try {
      LeerConfiguracion(caso.perfil, EquipoSinNombreCompleto);
      FAIL();
    } catch (const FalloCorreo& e) {
      EXPECT_EQ(CausaFallo::Configuracion, e.Causa());
      EXPECT_EQ(caso.descripcion, e.Descripcion());
    }
  }
}

TEST(LeerConfiguracion, Envio) {
  struct Caso {
    const char* nombre;
    QString valor;
    bool diferido;
  };
  const Caso casos[] = {
      {"sin la clave: inmediato", "", false},
      {"inmediato", "inmediato", false},
      {"diferido en mayusculas", "Diferido", true},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EXPECT_EQ(
        caso.diferido,
        LeerConfiguracion(Con({{"envio", caso.valor}}), EquipoSinNombreCompleto).EnvioDiferido);
  }
}

TEST(LeerConfiguracion, DestinatariosPorEnvio) {
  EXPECT_EQ(0, LeerConfiguracion(Con({}), EquipoSinNombreCompleto).DestinatariosPorEnvio)
      << "sin límite propio";
  EXPECT_EQ(250,
            LeerConfiguracion(Con({{"destinatarios_por_envio", "250"}}), EquipoSinNombreCompleto)
                .DestinatariosPorEnvio);
}

TEST(LeerConfiguracion, DominioYAutenticacion) {
  const ConfiguracionCorreo predeterminada = LeerConfiguracion(Con({}), EquipoSinNombreCompleto);
  EXPECT_EQ(QString(), predeterminada.Dominio);
  EXPECT_EQ(ConfiguracionCorreo::Autenticacion::Automatica, predeterminada.MetodoAutenticacion);
  const ConfiguracionCorreo c = LeerConfiguracion(Con({{"dominio", "Equipo-1.example.org"},
                                                       {"autenticacion", "XOAUTH2"},
                                                       {"usuario", "ana@example.org"},
                                                       {"clave_comando", "obtener-token"}}));
  EXPECT_EQ(QString("Equipo-1.example.org"), c.Dominio);
  EXPECT_EQ(ConfiguracionCorreo::Autenticacion::Xoauth2, c.MetodoAutenticacion);
}

TEST(LeerConfiguracion, ElPerfilConRutaSeNombraEnLaDescripcion) {
  QTemporaryDir temporal;
  const QString ruta = temporal.filePath("perfil.conf");
  EscribirArchivoConModo(ruta, "transporte = smtp://x:25\n", kModoPrivado);
  try {
    LeerConfiguracion(Perfil::CargarDe(ruta), EquipoSinNombreCompleto);
    FAIL();
  } catch (const FalloCorreo& e) {
    EXPECT_EQ(CausaFallo::Configuracion, e.Causa());
    EXPECT_EQ(QString("Falta la clave «remitente» en el perfil «%1»: sin ella, el remitente sería "
                      "«ana@vm», que no tiene un dominio completo y los servidores rechazan; "
                      "ponga «remitente» o «dominio» en el perfil para usar el transporte "
                      "smtp://x:25")
                  .arg(ruta),
              e.Descripcion());
  }
}

// Without remitente the sender is the user at `dominio`, else at the host's
// full name; the outbox also takes a host with a single-label name.
TEST(LeerConfiguracion, RemitentePredeterminado) {
  struct Caso {
    const char* nombre;
    Perfil perfil;
    // A plain function pointer, so the lambdas in the table must capture nothing. Its argument
    // tells whether the host name is wanted as well as the user.
    EquipoLocal (*equipo)(bool);
    const char* direccion;
  };
  const Caso casos[] = {
      {"buzon en una maquina sin nombre completo", Con({}), EquipoSinNombreCompleto, "ana@vm"},
      {"buzon con dominio", Con({{"dominio", "equipo.example.org"}}), EquipoSinNombreCompleto,
       "ana@equipo.example.org"},
      {"smtp con dominio", Con({{"transporte", "smtp://x:25"}, {"dominio", "equipo.example.org"}}),
       EquipoSinNombreCompleto, "ana@equipo.example.org"},
      {"smtp en una maquina con nombre completo", Con({{"transporte", "smtps://x"}}),
       [](bool) {
         return EquipoLocal{"luis", "vm.example.org"};
       },
       "luis@vm.example.org"},
      {"sendmail en una maquina con nombre completo", Con({{"transporte", "sendmail:/bin/true"}}),
       [](bool) {
         return EquipoLocal{"luis", "vm.example.org"};
       },
       "luis@vm.example.org"},
      {"el remitente del perfil no pregunta por el equipo",
       Con({{"transporte", "smtp://x:25"}, {"remitente", "Ana <ana@example.org>"}}),
       [](bool) {
         // ADD_FAILURE records the failure and carries on. FAIL would not compile here, because it
         // returns without a value and this lambda must return an EquipoLocal.
         ADD_FAILURE() << "no hacía falta el equipo";
         return EquipoLocal{};
       },
       "ana@example.org"},
      {"con dominio no se busca el nombre de la maquina",
       Con({{"transporte", "smtp://x:25"}, {"dominio", "equipo.example.org"}}),
       [](bool conMaquina) {
         EXPECT_FALSE(conMaquina);
         return EquipoLocal{"eva", ""};
       },
       "eva@equipo.example.org"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EXPECT_EQ(QString(caso.direccion),
              LeerConfiguracion(caso.perfil, caso.equipo).Remitente.Direccion);
  }
}

// Calls the builder of the default sender directly with parts that cannot form an address. A user
// with a space and an accent is replaced by «cartero», a host with an underscore by «localhost»,
// and a given domain wins over the host. The other part is kept: «ana maría» on vm gives
// cartero@vm, and ana on mi_equipo gives ana@localhost.
TEST(RemitentePredeterminado, UsuariosYMaquinasQueNoHacenUnaDireccion) {
  EXPECT_EQ(QString("ana@vm"), RemitentePredeterminado("ana", "", "vm").Direccion);
  EXPECT_EQ(QString("ana@d.example.org"),
            RemitentePredeterminado("ana", "d.example.org", "vm").Direccion);
  EXPECT_EQ(QString("cartero@vm"), RemitentePredeterminado("ana maría", "", "vm").Direccion);
  EXPECT_EQ(QString("ana@localhost"), RemitentePredeterminado("ana", "", "mi_equipo").Direccion);
  EXPECT_EQ(QString(), RemitentePredeterminado("ana", "", "vm").Nombre);
}

}  // namespace
