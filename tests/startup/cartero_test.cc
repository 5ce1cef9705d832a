// Runs the real `cartero` binary as a caller would, with the console face of
// the message boxes, and checks what the operator sees and the exit status.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <cstring>

#include "cliente/registro/registro_envios.h"
#include "tests/support/archivos_prueba.h"
#include "tests/support/servidor_smtp.h"

namespace {

struct Salida {
  int estado;
  QString error;
};

class CarteroTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // `dominio` names the default sender, whose host would otherwise be
    // asked of the machine's resolver.
    Escribir("perfil.conf", "marca = ;abcd@\ndominio = equipo.example.org\ntransporte = maildir:" +
                                QFile::encodeName(dir_.filePath("buzon")) + "\n");
  }

  void Escribir(const QString& nombre, const QByteArray& contenido) {
    EscribirArchivoConModo(dir_.filePath(nombre), contenido, kModoPrivado);
  }

  Salida Ejecutar(const QStringList& argumentos, const QStringList& entorno = {}) {
    QProcess proceso;
    proceso.setProcessEnvironment(Variables(entorno));
    proceso.setWorkingDirectory(dir_.path());
    proceso.start(CARTERO_BINARIO, argumentos);
    EXPECT_TRUE(proceso.waitForFinished(60000));
    return {proceso.exitCode(), QString::fromLocal8Bit(proceso.readAllStandardError())};
  }

  // The environment of a run: this test's profile, the console face, and
  // `entorno` on top ("NAME=value", or "-NAME" to remove one).
  QProcessEnvironment Variables(const QStringList& entorno = {}) const {
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert("CARTERO_PERFIL", dir_.filePath("perfil.conf"));
    variables.insert("CARTERO_AVISOS", "consola");
    variables.insert("XDG_DATA_HOME", dir_.filePath("datos"));
    variables.remove("CARTERO_MARCA");
    for (const QString& par : entorno) {
      if (par.startsWith(u'-')) {
        variables.remove(par.mid(1));
      } else {
        variables.insert(par.section('=', 0, 0), par.section('=', 1));
      }
    }
    return variables;
  }

  QTemporaryDir dir_;
};

TEST_F(CarteroTest, AvisosDelOperadorYEstados) {
  Escribir("vacio.txt", "ASUNTO=sin destinatarios\r\n");
  struct Caso {
    const char* nombre;
    QStringList argumentos;
    int estado;
    QString error;
  };
  const Caso casos[] = {
      {"sin argumentos", {}, 64, "Aviso al operador!!!: Modo de Acceso incorrecto al sistema!!!\n"},
      {"solo espacios",
       {"   "},
       64,
       "Aviso al operador!!!: Modo de Acceso incorrecto al sistema!!!\n"},
      {"sin marca",
       {"vacio.txt"},
       64,
       "Aviso al operador!!!: Modo de Acceso incorrecto al sistema!!!\n"},
      {"sin destinatarios",
       {"vacio.txt;ABCD@"},
       65,
       "Aviso al operador!!!!: No se han especificado Destinatarios para este mensaje!!!\n"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    const Salida salida = Ejecutar(caso.argumentos);
    EXPECT_EQ(caso.estado, salida.estado);
    EXPECT_EQ(caso.error, salida.error);
  }
}

TEST_F(CarteroTest, ArchivoQueFaltaMuestraElInformeDeErrorNoControlado) {
  const Salida salida = Ejecutar({"no", "existe.txt;abcd@"});
  EXPECT_EQ(66, salida.estado);
  EXPECT_TRUE(
      salida.error.startsWith("Cartero: Se ha producido el error '53' en tiempo de ejecución:"))
      << salida.error.toStdString();
  EXPECT_TRUE(salida.error.contains("no existe.txt")) << "los argumentos se unen con un espacio";
}

TEST_F(CarteroTest, MarcaMalConfiguradaEsErrorDeConfiguracion) {
  struct Caso {
    const char* nombre;
    QStringList entorno;
  };
  const Caso casos[] = {
      {"marca invalida en la variable", {"CARTERO_MARCA=;ABCD@"}},
      {"sin perfil ni variable", {"CARTERO_PERFIL=/no/existe/perfil.conf"}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    const Salida salida = Ejecutar({"x.txt;abcd@"}, caso.entorno);
    EXPECT_EQ(78, salida.estado);
    EXPECT_TRUE(salida.error.startsWith("Cartero: ")) << salida.error.toStdString();
    EXPECT_EQ(1, salida.error.count('\n'));
  }
}

// A profile or an address book that another user can change is refused before
// anything in it is used: its password command would run as this user, its
// aliases could send the mail elsewhere.
TEST_F(CarteroTest, PerfilOLibretaQueOtrosPuedenCambiarSeRechazan) {
  Escribir("bueno.txt", "DESTINATARIO=ana@example.com\r\nASUNTO=hola\r\n");
  Escribir("libreta.txt", "ana = Ana <ana@example.com>\n");
  const QString perfil = dir_.filePath("perfil.conf");
  const QString libreta = dir_.filePath("libreta.txt");
  Escribir("perfil.conf", "marca = ;abcd@\ndominio = equipo.example.org\ntransporte = maildir:" +
                              QFile::encodeName(dir_.filePath("buzon")) +
                              "\nlibreta = " + QFile::encodeName(libreta) + "\n");
  ASSERT_EQ(0, ::chmod(QFile::encodeName(perfil).constData(), 0666));
  Salida salida = Ejecutar({"bueno.txt;abcd@"});
  EXPECT_EQ(78, salida.estado);
  EXPECT_EQ("Cartero: No se usa el perfil «" + perfil +
                "»: otros usuarios pueden escribir en el archivo (permisos 0666); corríjalo con "
                "«chmod go-w " +
                perfil + "»\n",
            salida.error);

  ASSERT_EQ(0, ::chmod(QFile::encodeName(perfil).constData(), 0600));
  ASSERT_EQ(0, ::chmod(QFile::encodeName(libreta).constData(), 0664));
  salida = Ejecutar({"bueno.txt;abcd@"});
  EXPECT_EQ(78, salida.estado);
  EXPECT_TRUE(salida.error.startsWith(
      "Cartero: Error de inicio de sesión: No se usa la libreta de direcciones «" + libreta +
      "»: otros usuarios pueden escribir en el archivo (permisos 0664); corríjalo con «chmod "
      "go-w " +
      libreta + "»\n"))
      << salida.error.toStdString();
  EXPECT_FALSE(QDir(dir_.filePath("buzon/new")).exists() &&
               !QDir(dir_.filePath("buzon/new")).isEmpty())
      << "no se envía nada";
}

// 25 sends of a large attachment stopped by SIGTERM used to leave gigabytes
// of half-written messages in the outbox's tmp/.
TEST_F(CarteroTest, EnvioInterrumpidoNoDejaNadaEnTmp) {
  const QString buzon = dir_.filePath("buzon");
  for (const char* sub : {"", "/tmp", "/new", "/cur"}) ASSERT_TRUE(QDir().mkpath(buzon + sub));
  QFile grande(dir_.filePath("grande.bin"));
  ASSERT_TRUE(grande.open(QIODevice::WriteOnly));
  ASSERT_TRUE(grande.resize(qint64{128} << 20));  // sparse: quick to make, slow to encode
  grande.close();
  Escribir("grande.txt", "DESTINATARIO=ana@example.com\r\nARCHIVO=" +
                             QFile::encodeName(grande.fileName()) + "\r\n");
  for (const int senal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(senal));
    struct sigaction actual {};
    ::sigaction(senal, nullptr, &actual);
    if (actual.sa_handler == SIG_IGN) continue;  // inherited by the mailer, which keeps it
    // The kill goes as soon as the message's file appears in tmp/: the mailer
    // is then in the middle of writing 170 MiB.
    const int avisos = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(avisos, 0);
    ASSERT_GE(::inotify_add_watch(avisos, QFile::encodeName(buzon + "/tmp").constData(), IN_CREATE),
              0);
    QProcess proceso;
    proceso.setProcessEnvironment(Variables());
    proceso.start(CARTERO_BINARIO, {dir_.filePath("grande.txt") + ";abcd@"});
    ASSERT_TRUE(proceso.waitForStarted(60000));
    pollfd espera{avisos, POLLIN, 0};
    ASSERT_EQ(1, ::poll(&espera, 1, 60000)) << "nada aparece en tmp/";
    ::kill(static_cast<pid_t>(proceso.processId()), senal);
    ASSERT_TRUE(proceso.waitForFinished(60000));
    ::close(avisos);
    EXPECT_EQ(QProcess::CrashExit, proceso.exitStatus()) << "termina por la señal";
    EXPECT_EQ(senal, proceso.exitCode());
    EXPECT_TRUE(QDir(buzon + "/tmp").isEmpty())
        << QDir(buzon + "/tmp").entryList().join(' ').toStdString();
    EXPECT_TRUE(QDir(buzon + "/new").isEmpty());
  }
}

// The real system log is written through syslog(3); whether or not a log
// daemon listens, the send goes on; when none does, one line on standard
// error says the log lines are lost, since syslog(3) drops them silently.
TEST_F(CarteroTest, RegistroEnElSistemaNoEstorbaAlEnvio) {
  Escribir(
      "perfil.conf",
      "marca = ;abcd@\ndominio = equipo.example.org\nregistro = syslog\ntransporte = maildir:" +
          QFile::encodeName(dir_.filePath("buzon")) + "\n");
  Escribir("bueno.txt", "DESTINATARIO=ana@example.com\r\nASUNTO=hola\r\n");
  const Salida salida = Ejecutar({"bueno.txt;abcd@"});
  EXPECT_EQ(0, salida.estado);
  EXPECT_EQ(RegistroSistemaAlcanzable() ? QString() : AvisoSinRegistro("cartero") + u'\n',
            salida.error);
  EXPECT_EQ(1, QDir(dir_.filePath("buzon/new")).entryList(QDir::Files).size());
}

// A display number that no X server serves on this machine.
QString PantallaSinServidor() {
  for (int numero = 97;; ++numero) {
    if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(numero)))
      return QStringLiteral(":%1").arg(numero);
  }
}

// A stale DISPLAY (a cron job, a service, sudo) or a Wayland socket without
// Qt's plugin used to abort the mailer in Qt's start-up, message unsent.
TEST_F(CarteroTest, PantallaQueNoSeAbreNoDetieneElEnvio) {
  Escribir("bueno.txt", "DESTINATARIO=ana@example.com\r\nASUNTO=hola\r\n");
  Escribir("sin_adjunto.txt", "DESTINATARIO=ana@example.com\r\nARCHIVO=no/existe.pdf\r\n");
  struct Caso {
    const char* nombre;
    QStringList entorno;
    QString aviso;  // the line that says the window face was not had
  };
  const QStringList sinPantalla = {"-DISPLAY", "-WAYLAND_DISPLAY", "-QT_QPA_PLATFORM",
                                   "-CARTERO_AVISOS"};
  const Caso casos[] = {
      {"DISPLAY sin servidor", sinPantalla + QStringList{"DISPLAY=" + PantallaSinServidor()}, ""},
      {"solo WAYLAND_DISPLAY",
       sinPantalla + QStringList{"WAYLAND_DISPLAY=cartero-prueba-sin-servidor"}, ""},
      {"ventana pedida sin pantalla",
       sinPantalla + QStringList{"DISPLAY=" + PantallaSinServidor(), "CARTERO_AVISOS=ventana"},
       "cartero: no se puede abrir la pantalla (DISPLAY=" + PantallaSinServidor() +
           "); los avisos se escriben en la salida de errores\n"},
  };
  int entregados = 0;
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    const Salida buena = Ejecutar({"bueno.txt;abcd@"}, caso.entorno);
    EXPECT_EQ(0, buena.estado);
    EXPECT_EQ(caso.aviso, buena.error);
    EXPECT_EQ(++entregados, QDir(dir_.filePath("buzon/new")).entryList(QDir::Files).size());

    const Salida mala = Ejecutar({"sin_adjunto.txt;abcd@"}, caso.entorno);
    EXPECT_EQ(69, mala.estado);
    EXPECT_TRUE(mala.error.startsWith(caso.aviso)) << mala.error.toStdString();
    EXPECT_TRUE(mala.error.contains("\nCartero: Error durante el envío:  32008 ") ||
                mala.error.startsWith("Cartero: Error durante el envío:  32008 "))
        << mala.error.toStdString();
  }
}

TEST_F(CarteroTest, DefinicionQueNoEsUnArchivoNormalOQueNoTerminaUnaLinea) {
  // Opening a FIFO for reading would wait for a writer that never comes.
  ASSERT_EQ(0, ::mkfifo(QFile::encodeName(dir_.filePath("def.fifo")).constData(), 0600));
  // One line of 2 GiB that takes no room on disk: the file is all hole.
  QFile linea(dir_.filePath("linea.txt"));
  ASSERT_TRUE(linea.open(QIODevice::WriteOnly));
  ASSERT_TRUE(linea.resize(qint64{2} << 30));
  linea.close();
  struct Caso {
    const char* nombre;
    QString argumento;
    int estado;
    QString error;
  };
  const QString informe = "Cartero: Se ha producido el error '%1' en tiempo de ejecución:  %2\n";
  const Caso casos[] = {
      {"tuberia con nombre", "def.fifo;abcd@", 66,
       informe.arg(75).arg("No se puede abrir para lectura «def.fifo»: es una tubería con nombre "
                           "(FIFO), no un archivo normal")},
      {"dispositivo sin fin", "/dev/zero;abcd@", 66,
       informe.arg(75).arg("No se puede abrir para lectura «/dev/zero»: es un dispositivo de "
                           "caracteres, no un archivo normal")},
      {"linea de 2 GiB", "linea.txt;abcd@", 70,
       informe.arg(6).arg("Desbordamiento: una línea del archivo «linea.txt» pasa de 64 MiB")},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    const Salida salida = Ejecutar({caso.argumento});
    EXPECT_EQ(caso.estado, salida.estado);
    EXPECT_EQ(caso.error, salida.error);
  }
}

TEST_F(CarteroTest, CodificacionDesconocidaEsErrorDeConfiguracion) {
  Escribir("perfil.conf", "marca = ;abcd@\ncodificacion = latin1\n");
  const Salida salida = Ejecutar({"x.txt;abcd@"});
  EXPECT_EQ(78, salida.estado);
  EXPECT_EQ("Cartero: La clave «codificacion» del perfil «" + dir_.filePath("perfil.conf") +
                "» debe ser «auto», «utf-8» o «windows-1252», no «latin1»\n",
            salida.error);
}

// Stopped while the server holds its reply to the final dot, the mailer
// cannot know whether the message went: it says so on standard error, so
// that whoever sends it again knows it may arrive twice, and still ends by
// the signal. The stop comes at that step: once the server holds the message.
TEST_F(CarteroTest, SenalAntesDeLaRespuestaFinalAvisaDeUnPosibleDuplicado) {
  Escribir("retener.txt", "DESTINATARIO=retener@example.com\r\nASUNTO=hola\r\n");
  for (const int senal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(senal));
    struct sigaction actual {};
    ::sigaction(senal, nullptr, &actual);
    if (actual.sa_handler == SIG_IGN) continue;  // inherited by the mailer, which keeps it
    ServidorSmtp servidor(ServidorSmtp::Modo::Plano);
    Escribir("perfil.conf", "marca = ;abcd@\ndominio = equipo.example.org\ntransporte = " +
                                servidor.Url().toUtf8() + "\nremitente = cartero@example.org\n");
    QProcess proceso;
    proceso.setProcessEnvironment(Variables());
    proceso.setWorkingDirectory(dir_.path());
    proceso.start(CARTERO_BINARIO, {"retener.txt;abcd@"});
    ASSERT_TRUE(proceso.waitForStarted(60000));
    servidor.EsperarRetenido();
    ::kill(static_cast<pid_t>(proceso.processId()), senal);
    ASSERT_TRUE(proceso.waitForFinished(60000));
    servidor.Soltar();
    EXPECT_EQ(QProcess::CrashExit, proceso.exitStatus()) << "termina por la señal";
    EXPECT_EQ(senal, proceso.exitCode());
    EXPECT_EQ("cartero: Se interrumpió el envío mientras el servidor " + servidor.Url() +
                  " confirmaba el mensaje: puede que ya lo tenga, y enviarlo otra vez podría "
                  "duplicarlo\n",
              QString::fromLocal8Bit(proceso.readAllStandardError()));
    EXPECT_EQ(1u, servidor.Recibidos().size());
  }
}

}  // namespace
