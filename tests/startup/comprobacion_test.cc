// `cartero --comprobar`: the real program against the test SMTP server, and
// the steps that need no server on real files.
#include "startup/comprobacion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "cliente/cola/cola.h"
#include "cliente/mensaje/lector_mensaje.h"
#include "tests/support/archivos_prueba.h"
#include "tests/support/servidor_smtp.h"

namespace {

struct CasoSmtp {
  const char* nombre;
  ServidorSmtp::Modo modo;
  bool apagado;        // nothing listens on the port
  bool autenticacion;  // usuario and clave_comando
  const char* clave;   // the password command; null: the right one
  bool conCa;          // tls_ca names the test server's certificate
  int estado;
  // The server step's line; %1: the server's URL. A line ending in "(" is a
  // prefix (the TLS library's own words follow).
  const char* linea;
  bool quit;  // a failure's line is followed by the reply to QUIT
};

const CasoSmtp kCasosSmtp[] = {
    {"plano", ServidorSmtp::Modo::Plano, false, false, nullptr, false, 0,
     "servidor: sesión iniciada y cerrada en %1", false},
    {"starttls_con_la_ca_de_prueba", ServidorSmtp::Modo::Autenticacion, false, true, nullptr, true,
     0, "servidor: sesión iniciada y cerrada en %1 como «ana»", false},
    // Each failure is said under the step that failed, not as the server's.
    {"clave_equivocada", ServidorSmtp::Modo::Autenticacion, false, true, "echo otra-clave", true,
     69,
     "Autenticación: FALLO: El servidor %1 rechazó el usuario «ana» o su contraseña: 535 5.7.8 "
     "Authentication credentials invalid",
     true},
    {"orden_de_clave_que_falla", ServidorSmtp::Modo::Autenticacion, false, true,
     "echo otra-clave >&2; exit 3", true, 69,
     "Autenticación: FALLO: No se ha podido obtener la contraseña: la orden de «clave_comando» "
     "terminó con el estado 3",
     true},
    {"ca_equivocada", ServidorSmtp::Modo::StartTls, false, false, nullptr, false, 69,
     "Certificado: FALLO: El certificado del servidor %1 no es de confianza (", true},
    {"servidor_apagado", ServidorSmtp::Modo::Plano, true, false, nullptr, false, 75,
     "Conexión: FALLO: No se puede conectar con el servidor %1: conexión rechazada", false},
};

// GoogleTest finds this function through the namespace of its argument, so it must stay beside
// CasoSmtp. Without it a failure would print the struct as raw bytes.
void PrintTo(const CasoSmtp& caso, std::ostream* salida) { *salida << caso.nombre; }

class ComprobarSmtpTest : public ::testing::TestWithParam<CasoSmtp> {};

TEST_P(ComprobarSmtpTest, UnaLineaPorPasoYElEstadoDelCartero) {
  const CasoSmtp& caso = GetParam();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  std::optional<ServidorSmtp> servidor;
  QString url = QStringLiteral("smtp://127.0.0.1:%1").arg(PuertoCerrado());
  if (!caso.apagado) {
    servidor.emplace(caso.modo);
    url = servidor->Url();
  }
  QByteArray perfil = "marca = ;abcd@\ntransporte = " + url.toUtf8() +
                      "\nremitente = Cartero <cartero@example.org>\ndominio = equipo.example.org\n"
                      "tiempo_espera = 5\n";
  if (caso.conCa) perfil += "tls_ca = " + QFile::encodeName(servidor->Certificado()) + "\n";
  if (caso.autenticacion) {
    perfil +=
        QByteArray("usuario = ") + ServidorSmtp::kUsuario + "\nclave_comando = " +
        (caso.clave != nullptr ? QByteArray(caso.clave) : ServidorSmtp::ClaveComando().toUtf8()) +
        "\n";
  }
  EscribirArchivoConModo(dir.filePath("perfil.conf"), perfil, kModoPrivado);

  QProcess proceso;
  QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
  variables.insert("XDG_DATA_HOME", dir.filePath("datos"));
  variables.remove("CARTERO_MARCA");
  proceso.setProcessEnvironment(variables);
  proceso.start(CARTERO_BINARIO, {"--comprobar", dir.filePath("perfil.conf")});
  ASSERT_TRUE(proceso.waitForFinished(60000));
  const QStringList lineas =
      QString::fromUtf8(proceso.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);

  EXPECT_EQ(caso.estado, proceso.exitCode()) << lineas.join(u'\n').toStdString();
  const QString esperada = QString::fromUtf8(caso.linea).arg(url);
  const auto linea = std::find_if(lineas.begin(), lineas.end(), [&](const QString& l) {
    return esperada.endsWith(u'(') ? l.startsWith(esperada) : l == esperada;
  });
  ASSERT_NE(lineas.end(), linea) << "falta «" << esperada.toStdString() << "» en:\n"
                                 << lineas.join(u'\n').toStdString();
  if (caso.quit) {
    ASSERT_NE(lineas.end(), linea + 1);
    EXPECT_TRUE(linea[1].startsWith("QUIT: 221 ")) << linea[1].toStdString();
  }
  EXPECT_FALSE(lineas.join(u'\n').contains("servidor: FALLO"));
  EXPECT_EQ(caso.estado == 0
                ? QStringLiteral("comprobación: todo correcto")
                : QStringLiteral("comprobación: hay fallos (estado de salida %1)").arg(caso.estado),
            lineas.value(lineas.size() - 1));
  EXPECT_FALSE(lineas.join(u'\n').contains("otra-clave"));
  if (servidor) {
    EXPECT_TRUE(servidor->Recibidos().empty()) << "--comprobar no envía nada";
  }
}

// Lines that never reached standard output (a full disk) make a check that
// passed a failure; a check that failed keeps its own status.
TEST(ComprobarSinSalida, LineasPerdidasSonUnFallo) {
  struct Caso {
    const char* nombre;
    bool apagado;
    int estado;
  };
  const Caso casos[] = {{"todo correcto: 74", false, 74},
                        {"servidor apagado: su 75 se queda", true, 75}};
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::optional<ServidorSmtp> servidor;
    QString url = QStringLiteral("smtp://127.0.0.1:%1").arg(PuertoCerrado());
    if (!caso.apagado) {
      servidor.emplace(ServidorSmtp::Modo::Plano);
      url = servidor->Url();
    }
    EscribirArchivo(
        dir.filePath("perfil.conf"),
        "marca = ;abcd@\ntransporte = " + url.toUtf8() +
            "\nremitente = Cartero <cartero@example.org>\ndominio = equipo.example.org\n"
            "tiempo_espera = 5\n");
    ASSERT_EQ(0, ::chmod(QFile::encodeName(dir.filePath("perfil.conf")).constData(), 0600));
    QProcess proceso;
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert("XDG_DATA_HOME", dir.filePath("datos"));
    variables.remove("CARTERO_MARCA");
    proceso.setProcessEnvironment(variables);
    proceso.setStandardOutputFile("/dev/full");
    proceso.start(CARTERO_BINARIO, {"--comprobar", dir.filePath("perfil.conf")});
    ASSERT_TRUE(proceso.waitForFinished(60000));
    EXPECT_EQ(caso.estado, proceso.exitCode());
    EXPECT_EQ("cartero: no se puede escribir en la salida estándar: no queda espacio en el disco\n",
              QString::fromUtf8(proceso.readAllStandardError()));
  }
}

// The generated names become part of the test names, which may hold no spaces and must be unique.
// That is why the rows use underscores, unlike the tables whose names only go to SCOPED_TRACE.
INSTANTIATE_TEST_SUITE_P(Servidor, ComprobarSmtpTest, ::testing::ValuesIn(kCasosSmtp),
                         [](const auto& info) { return std::string(info.param.nombre); });

class ComprobacionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir_.filePath("datos")));
    qunsetenv("CARTERO_MARCA");
  }
  // The variable would otherwise go on naming a directory that is deleted together with `dir_`,
  // and later tests in the same process would inherit it.
  void TearDown() override { qunsetenv("XDG_DATA_HOME"); }

  QString Perfil(const QByteArray& claves) {
    const QString ruta = dir_.filePath("perfil.conf");
    EscribirArchivoConModo(ruta, "marca = ;abcd@\n" + claves, kModoPrivado);
    return ruta;
  }

  // The lines, and the exit status as the last one.
  QStringList Comprobar(const QString& perfil) {
    QStringList lineas;
    const int estado =
        ComprobarConfiguracion(perfil, [&](const QString& linea) { lineas.append(linea); });
    lineas.append(QString::number(estado));
    return lineas;
  }

  QTemporaryDir dir_;
};

TEST_F(ComprobacionTest, PasosSinServidor) {
  const QString buzon = dir_.filePath("buzon");
  const QString programa = dir_.filePath("sendmail");
  EscribirArchivo(programa, "#!/bin/sh\nexit 0\n");
  const QString cola = dir_.filePath("cola");
  ASSERT_TRUE(QDir().mkpath(cola));
  ASSERT_TRUE(QFile::setPermissions(cola, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  MensajeCompuesto mensaje;
  mensaje.Remitente = "ofi@example.org";
  mensaje.Destinatarios = {"ana@example.org"};
  mensaje.Abrir = [](FinLinea fin, bool) {
    return std::make_unique<LectorMensaje>(EsqueletoMensaje{"Subject: x\n\nhola\n", {}},
                                           std::vector<CuerpoAdjunto>{}, fin, false);
  };
  ColaSalida(cola).Guardar(ColaSalida::Carpeta::Cola, mensaje, "caído", 1000);

  struct Caso {
    const char* nombre;
    QByteArray claves;
    std::function<void()> preparar;
    QString linea;  // one of the lines
    QString estado;
  };
  const Caso casos[] = {
      {"buzon por crear",
       "transporte = maildir:" + QFile::encodeName(buzon) + "\ndominio = equipo.example.org\n",
       [] {}, QString("buzón: «%1» no existe todavía; se creará en el primer envío, ").arg(buzon),
       "0"},
      {"sendmail sin permiso de ejecucion",
       "transporte = sendmail:" + QFile::encodeName(programa) + "\nremitente = o@example.org\n" +
           "cola = " + QFile::encodeName(cola) + "\n",
       [&] { QFile::setPermissions(programa, QFile::ReadOwner | QFile::WriteOwner); },
       QString("sendmail: FALLO: No se puede ejecutar el programa sendmail «%1»: permiso denegado")
           .arg(programa),
       "69"},
      {"sendmail ejecutable y la cola con un mensaje",
       "transporte = sendmail:" + QFile::encodeName(programa) + "\nremitente = o@example.org\n" +
           "cola = " + QFile::encodeName(cola) + "\n",
       [&] { QFile::setPermissions(programa, QFile::ReadOwner | QFile::ExeOwner); },
       QString("cola: «%1»: 1 mensaje en la cola y 0 en fallidos; permisos 0700, ").arg(cola), "0"},
      {"clave desconocida", "transport = smtp://x:25\n", [] {},
       QString("perfil: FALLO: La clave «transport» de la línea 2 del perfil «%1» no existe; "
               "¿quiso decir «transporte»?")
           .arg(dir_.filePath("perfil.conf")),
       "78"},
      {"valor no valido", "tiempo_espera = mucho\ndominio = equipo.example.org\n", [] {},
       QString("perfil: FALLO: La clave «tiempo_espera» del perfil «%1» debe ser un número de "
               "segundos entre 1 y 3600, no «mucho»")
           .arg(dir_.filePath("perfil.conf")),
       "78"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    caso.preparar();
    const QStringList lineas = Comprobar(Perfil(caso.claves));
    EXPECT_EQ(caso.estado, lineas.last()) << lineas.join(u'\n').toStdString();
    EXPECT_TRUE(std::any_of(lineas.begin(), lineas.end(),
                            [&](const QString& l) { return l.startsWith(caso.linea); }))
        << "falta «" << caso.linea.toStdString() << "» en:\n"
        << lineas.join(u'\n').toStdString();
  }
  EXPECT_FALSE(QFileInfo::exists(buzon)) << "--comprobar no crea nada";
}

}  // namespace
