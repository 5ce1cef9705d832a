// The outbox queue end to end: the real `cartero` and `cartero-cola`
// binaries, a real SMTP server on loopback and real files; the command's
// logic in-process where the clock must be injected.
#include "cola/orden_cola.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>

#include "tests/cola/prueba_cola.h"

namespace {

// Follows one message through its life: the first attempt finds no server and queues it, a second
// fails as well, and a third delivers it once a server listens on the same port.
TEST_F(OrdenColaTest, ServidorCaidoYLuegoDeVuelta) {
  const int puerto = PuertoCerrado();
  const QString url = QString("smtp://127.0.0.1:%1").arg(puerto);
  Perfil(url);
  const Salida enviado = Cartero("ana@example.com");
  EXPECT_EQ(0, enviado.estado);
  EXPECT_EQ(QString("cartero: el mensaje queda en la cola de salida (No se puede conectar con el "
                    "servidor %1: conexión rechazada); se reintentará\n")
                .arg(url),
            enviado.error);
  const auto cola = Listar(ColaSalida::Carpeta::Cola);
  ASSERT_EQ(1u, cola.size());
  const QByteArray guardado = Guardado(cola[0].Id);
  // The definition file is written with CR LF, so this shows the breaks were converted before
  // storing.
  EXPECT_FALSE(guardado.contains('\r')) << "la cola guarda LF";
  // Stored as written, without the extra dot that SMTP puts before a line starting with one; that
  // belongs to the transfer.
  EXPECT_TRUE(guardado.contains("\n.linea con punto\n"));

  const Salida listado = Cola({"listar"});
  EXPECT_EQ(0, listado.estado);
  EXPECT_TRUE(listado.salida.startsWith(cola[0].Id + "  ")) << listado.salida.toStdString();
  EXPECT_TRUE(listado.salida.contains(
      "ofi@example.com -> ana@example.com  1 intento  No se puede conectar con el servidor"))
      << listado.salida.toStdString();
  EXPECT_TRUE(listado.salida.endsWith("\n1 mensaje en la cola\n"));

  // 75 is EX_TEMPFAIL in sysexits: something remains to be retried.
  EXPECT_EQ(75, Cola({"enviar"}).estado) << "el servidor sigue caído";
  // One attempt was recorded by the mailer when it queued the message, the other by this run.
  ASSERT_EQ(2u, Listar(ColaSalida::Carpeta::Cola)[0].Sobre->Intentos.size());

  // Takes the port the profile already names, so the queued message can be delivered without
  // touching the configuration.
  ServidorSmtp servidor(ServidorSmtp::Modo::Plano, {}, puerto);
  const Salida entrega = Cola({"enviar"});
  EXPECT_EQ(0, entrega.estado) << entrega.error.toStdString();
  EXPECT_EQ(cola[0].Id + ": entregado\n", entrega.salida);
  const auto recibidos = servidor.Recibidos();
  ASSERT_EQ(1u, recibidos.size());
  QByteArray crlf = guardado;
  // CR LF belongs to the wire. Apart from that, the message must arrive unchanged, including the
  // line that starts with a dot.
  crlf.replace("\n", "\r\n");
  EXPECT_EQ(crlf, recibidos[0].Datos()) << "los mismos bytes que se guardaron";
  EXPECT_EQ(QStringList{"ana@example.com"}, recibidos[0].Destinatarios);
  EXPECT_TRUE(Listar(ColaSalida::Carpeta::Cola).empty());
  EXPECT_EQ("0 mensajes en la cola\n", Cola({"listar"}).salida);
}

// A temporary refusal queues the message and counts as success, exit 0; a permanent one keeps a
// copy in fallidos and exits 69. With the queue turned off, nothing is stored and the exit code
// alone tells the two apart: 75 or 69.
TEST_F(OrdenColaTest, TemporalALaColaPermanenteAFallidos) {
  struct Caso {
    const char* nombre;
    QByteArray otras;  // more profile lines
    QByteArray destinatarios;
    int estado;
    QString error;     // the start of standard error; %1 stands for the port
    qsizetype lineas;  // of standard error: the box and its cause, or the queue's line
    std::size_t enCola, enFallidos;
  };
  const Caso casos[] = {
      {"452 al destinatario: a la cola", "", "lleno@example.com", 0,
       "cartero: el mensaje queda en la cola de salida (El servidor smtp://127.0.0.1:%1 rechazó "
       "al destinatario <lleno@example.com>: 452 4.2.2",
       1, 1, 0},
      {"550 al destinatario: cuadros y fallidos", "", "ana@example.com;rechazar@example.com", 69,
       "Cartero: Error durante el envío:  32014 ", 2, 0, 1},
      {"cola = no: como sin cola", "cola = no\n", "lleno@example.com", 75,
       "Cartero: Error durante el envío:  32014 ", 2, 0, 0},
      {"cola = no y 550", "cola = no\n", "rechazar@example.com", 69,
       "Cartero: Error durante el envío:  32014 ", 2, 0, 0},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    // Each case counts stored messages from zero, so what the previous one kept has to go.
    QDir(dir_.filePath("datos")).removeRecursively();
    ServidorSmtp servidor(ServidorSmtp::Modo::Plano);
    Perfil(servidor.Url(), caso.otras);
    const Salida salida = Cartero(caso.destinatarios);
    EXPECT_EQ(caso.estado, salida.estado);
    // Some of the expected texts have no %1; replace leaves those alone, while arg would warn
    // about them.
    EXPECT_TRUE(salida.error.startsWith(
        QString(caso.error).replace("%1", QString::number(servidor.Puerto()))))
        << salida.error.toStdString();
    EXPECT_EQ(caso.lineas, salida.error.count('\n')) << salida.error.toStdString();
    EXPECT_EQ(caso.enCola, Listar(ColaSalida::Carpeta::Cola).size());
    EXPECT_EQ(caso.enFallidos, Listar(ColaSalida::Carpeta::Fallidos).size());
    // Holds for the two-recipient case too: refusing one recipient stops the message for the other
    // as well.
    EXPECT_TRUE(servidor.Recibidos().empty());
    if (caso.otras.contains("cola = no")) {
      EXPECT_FALSE(QFileInfo::exists(dir_.filePath("datos"))) << "sin cola no se guarda nada";
    }
  }
}

// A permanent failure whose copy cannot be kept (here fallidos cannot be
// made; a full disk does the same) says so: the operator must not believe
// it is kept.
TEST_F(OrdenColaTest, CopiaQueNoCabeEnFallidosSeDice) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Plano);
  Perfil(servidor.Url());
  ASSERT_TRUE(QDir().mkpath(dir_.filePath("datos/cartero")));
  // A plain file occupies the path, so creating the folder fails whatever the user's permissions,
  // even for root.
  EscribirArchivo(dir_.filePath("datos/cartero/fallidos"), "no soy una carpeta");
  const Salida salida = Cartero("rechazar@example.com");
  EXPECT_EQ(69, salida.estado);
  EXPECT_TRUE(salida.error.contains(
      QString("(y no se ha podido guardar una copia en fallidos: No se puede crear la cola de "
              "salida «%1»: ")
          .arg(dir_.filePath("datos/cartero/fallidos"))))
      << salida.error.toStdString();
}

// The cases form one sequence over the same two failed messages, so their order matters and none
// can be run alone.
TEST_F(OrdenColaTest, ReintentarDevuelveLosFallidosYBorrarLosQuita) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Plano);
  Perfil(servidor.Url());
  EXPECT_EQ(69, Cartero("rechazar@example.com").estado);
  // The same send twice: each failure is stored under its own identifier.
  EXPECT_EQ(69, Cartero("rechazar@example.com").estado);
  const auto fallidos = Listar(ColaSalida::Carpeta::Fallidos);
  ASSERT_EQ(2u, fallidos.size());
  const Salida lista = Cola({"fallidos"});
  EXPECT_TRUE(lista.salida.endsWith("\n2 mensajes en fallidos\n")) << lista.salida.toStdString();
  EXPECT_TRUE(lista.salida.contains("rechazó al destinatario <rechazar@example.com>: 550"));

  struct Caso {
    const char* nombre;
    QStringList argumentos;
    int estado;
    QString salida, error;
  };
  const Caso casos[] = {
      {"uno", {"reintentar", fallidos[0].Id}, 0, "1 mensaje devuelto a la cola\n", ""},
      // As when another `reintentar` got there first: done, no failure.
      {"uno que ya esta en la cola",
       {"reintentar", fallidos[0].Id},
       0,
       fallidos[0].Id + ": ya está en la cola\n0 mensajes devueltos a la cola\n",
       ""},
      {"borrar uno de la cola", {"borrar", fallidos[0].Id}, 0, fallidos[0].Id + ": borrado\n", ""},
      {"uno que ya no esta",
       {"reintentar", fallidos[0].Id},
       66,
       "0 mensajes devueltos a la cola\n",
       "cartero-cola: no hay ningún mensaje «" + fallidos[0].Id + "» en fallidos\n"},
      {"borrar lo que no existe",
       {"borrar", "../../etc"},
       66,
       "",
       "cartero-cola: no hay ningún mensaje «../../etc» en la cola ni en fallidos\n"},
      {"todos", {"reintentar", "todos"}, 0, "1 mensaje devuelto a la cola\n", ""},
      {"sin argumento",
       {"reintentar"},
       64,
       "",
       "Uso: cartero-cola listar | fallidos | enviar [--vencidos] | reintentar ID|todos | borrar "
       "ID\n"},
      {"orden desconocida",
       {"vaciar"},
       64,
       "",
       "Uso: cartero-cola listar | fallidos | enviar [--vencidos] | reintentar ID|todos | borrar "
       "ID\n"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    const Salida salida = Cola(caso.argumentos);
    EXPECT_EQ(caso.estado, salida.estado);
    EXPECT_EQ(caso.salida, salida.salida);
    EXPECT_EQ(caso.error, salida.error);
  }
  const auto cola = Listar(ColaSalida::Carpeta::Cola);
  ASSERT_EQ(1u, cola.size());
  EXPECT_EQ(fallidos[1].Id, cola[0].Id);
  EXPECT_TRUE(Listar(ColaSalida::Carpeta::Fallidos).empty());
  // Back in the queue, it fails for good again: fallidos, exit 69.
  const Salida otra = Cola({"enviar", "--vencidos"});
  // Also shows that a message put back is due at once, since --vencidos skips those whose time has
  // not come.
  EXPECT_EQ(69, otra.estado);
  EXPECT_TRUE(otra.salida.startsWith(cola[0].Id + ": pasa a fallidos: El servidor"));
  EXPECT_EQ(1u, Listar(ColaSalida::Carpeta::Fallidos).size());
}

// Time moves by passing a later clock to each run, so a ten-second expiry is tested without
// waiting. The steps share one message and build on each other.
TEST_F(OrdenColaTest, CaducidadYVencidosConElRelojInyectado) {
  const int puerto = PuertoCerrado();
  // The in-process runs do not get the child processes' environment, so the profile itself has to
  // name the queue folder.
  Perfil(QString("smtp://127.0.0.1:%1").arg(puerto),
         "caducidad = 10s\ncola = " + cola_.toUtf8() + "\n");
  const std::int64_t t = 1800000000;
  Encolar(1, t);

  struct Paso {
    const char* nombre;
    std::int64_t ahora;
    QStringList argumentos;
    int estado;
    std::size_t intentos;  // in its history afterwards
    std::size_t enFallidos;
  };
  // Storing the message records a first attempt. At t + 5 it is not due, so --vencidos leaves the
  // count at 1, while a plain "enviar" tries regardless and makes it 2. At t + 11 the 10 seconds
  // have passed: the expiry is recorded as a third entry and the message moves to fallidos.
  const Paso pasos[] = {
      // Nothing this run could try remains: a timer's run is no failure.
      {"vencidos: aun no le toca", t + 5, {"enviar", "--vencidos"}, 0, 1, 0},
      {"enviar lo intenta ya", t + 5, {"enviar"}, 75, 2, 0},
      {"pasada la caducidad", t + 11, {"enviar", "--vencidos"}, 69, 3, 1},
  };
  for (const Paso& paso : pasos) {
    SCOPED_TRACE(paso.nombre);
    const Salida salida = ColaA(paso.ahora, paso.argumentos);
    EXPECT_EQ(paso.estado, salida.estado) << salida.salida.toStdString();
    // The message is looked for in the folder where this step must have left it.
    const auto entradas =
        Listar(paso.enFallidos ? ColaSalida::Carpeta::Fallidos : ColaSalida::Carpeta::Cola);
    ASSERT_EQ(1u, entradas.size());
    EXPECT_EQ(paso.intentos, entradas[0].Sobre->Intentos.size());
  }
  const auto fallidos = Listar(ColaSalida::Carpeta::Fallidos);
  ASSERT_EQ(1u, fallidos.size());
  ASSERT_TRUE(fallidos[0].Sobre);
  // The expiry text carries the last real failure, so the reason for the delay is not lost when
  // the history ends.
  EXPECT_EQ(QString("Caducado: lleva en la cola más de 10s (último fallo: No se puede conectar con "
                    "el servidor smtp://127.0.0.1:%1: conexión rechazada)")
                .arg(puerto),
            fallidos[0].Sobre->Intentos.back().Fallo);
  EXPECT_TRUE(Listar(ColaSalida::Carpeta::Cola).empty());
}

// Each of two runs at once claims what the other has not: every message
// arrives exactly once.
TEST_F(OrdenColaTest, DosEnviosALaVezEntreganCadaMensajeUnaVez) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Plano);
  Perfil(servidor.Url());
  const QSet<QByteArray> cuerpos = Encolar(20, 1800000000);
  QProcess uno, otro;
  Iniciar(uno, CARTERO_COLA_BINARIO, {"enviar"});
  Iniciar(otro, CARTERO_COLA_BINARIO, {"enviar"});
  ASSERT_TRUE(uno.waitForFinished(120000));
  ASSERT_TRUE(otro.waitForFinished(120000));
  // Messages the other run held are not "remaining": both end with 0.
  for (QProcess* p : {&uno, &otro}) {
    EXPECT_EQ(0, p->exitCode()) << p->readAllStandardError().toStdString();
  }
  const QMap<QByteArray, int> llegados = Cuerpos(servidor);
  // Equal sets show that nothing was lost or altered, but would hide a duplicate; the counts below
  // cover that.
  EXPECT_EQ(cuerpos, QSet<QByteArray>(llegados.keyBegin(), llegados.keyEnd()));
  for (auto it = llegados.begin(); it != llegados.end(); ++it) {
    EXPECT_EQ(1, it.value()) << it.key().toStdString();
  }
  EXPECT_TRUE(Listar(ColaSalida::Carpeta::Cola).empty());
}

// Killed in the middle of a run, the queue holds every message that did not
// arrive, whole; a crash between the server's reply and the removal may
// send one twice, never lose one.
TEST_F(OrdenColaTest, SigkillDuranteUnEnvioNoPierdeNiCortaNada) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Plano);
  Perfil(servidor.Url());
  const QSet<QByteArray> cuerpos = Encolar(30, 1800000000);
  // A copy of each stored message from before the run, to compare byte for byte with what survives
  // the kill.
  std::map<QString, QByteArray> antes;
  for (const auto& e : Listar(ColaSalida::Carpeta::Cola)) antes[e.Id] = Guardado(e.Id);

  QProcess envio;
  Iniciar(envio, CARTERO_COLA_BINARIO, {"enviar"});
  // The first delivery is reported on its own line: the run is under way.
  ASSERT_TRUE(envio.waitForReadyRead(120000));
  ::kill(static_cast<pid_t>(envio.processId()), SIGKILL);
  // Waits until the process is really gone, so that nothing changes the queue while it is
  // examined.
  ASSERT_TRUE(envio.waitForFinished(120000));

  const QMap<QByteArray, int> llegados = Cuerpos(servidor);
  const auto quedan = Listar(ColaSalida::Carpeta::Cola);
  EXPECT_LT(quedan.size(), 30u) << "al menos uno salió antes de la señal";
  QSet<QByteArray> llegadosOQuedan(llegados.keyBegin(), llegados.keyEnd());
  for (const auto& e : quedan) {
    // The envelope must still be readable after the kill, not just the message.
    ASSERT_TRUE(e.Sobre) << e.Id.toStdString();
    const QByteArray guardado = Guardado(e.Id);
    EXPECT_EQ(antes[e.Id], guardado) << "entero";
    // Cuts at the first blank line and restores CR LF, to match the bodies as the server receives
    // them: a stored "mensaje 3\n" becomes "mensaje 3\r\n".
    llegadosOQuedan.insert(guardado.mid(guardado.indexOf("\n\n") + 2).replace("\n", "\r\n"));
  }
  // A union, because a message delivered just before the kill may be in both places.
  EXPECT_EQ(cuerpos, llegadosOQuedan) << "cada mensaje llegó o sigue en la cola";

  // This run must also take the message the killed one was working on: a claim cannot outlive its
  // process.
  EXPECT_EQ(0, Cola({"enviar"}).estado);
  const QMap<QByteArray, int> todos = Cuerpos(servidor);
  EXPECT_EQ(cuerpos, QSet<QByteArray>(todos.keyBegin(), todos.keyEnd()));
  int repetidos = 0;
  // The server's list covers both runs, so 31 arrivals of 30 bodies give 1 here.
  for (const int veces : todos) repetidos += veces - 1;
  EXPECT_LE(repetidos, 1) << "solo el que estaba en vuelo puede llegar dos veces";
  // Hidden entries are listed too, so a leftover temporary or lock file would show up.
  EXPECT_TRUE(
      QDir(cola_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
      << "nada a medias";
}

// A server may put terminal escapes in its reply; neither the mailer's
// standard error nor the queue command's output passes them on raw.
TEST_F(OrdenColaTest, RespuestaConEscapesDeTerminalSeMuestraEscapada) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Plano);
  Perfil(servidor.Url());
  const QString rechazo =
      QString(
          "El servidor %1 rechazó al destinatario <hostil@example.com>: 451 4.3.0 "
          "\\x1b[31mrojo\\x1b]0;titulo\\x07 luego")
          .arg(servidor.Url());
  const Salida enviado = Cartero("hostil@example.com");
  EXPECT_EQ(0, enviado.estado);
  EXPECT_EQ("cartero: el mensaje queda en la cola de salida (" + rechazo + "); se reintentará\n",
            enviado.error);
  const auto cola = Listar(ColaSalida::Carpeta::Cola);
  ASSERT_EQ(1u, cola.size());

  const Salida envio = Cola({"enviar"});
  EXPECT_EQ(75, envio.estado);
  EXPECT_EQ(cola[0].Id + ": sigue en la cola: " + rechazo + "\n1 mensaje sigue en la cola\n",
            envio.salida);
  for (const QString& texto : {enviado.error, envio.salida, envio.error}) {
    EXPECT_FALSE(texto.contains(QChar(0x1b))) << texto.toStdString();
    EXPECT_FALSE(texto.contains(QChar(0x07))) << texto.toStdString();
  }
}

// An envelope written by someone else may hold anything; `listar` shows it
// without letting a NUL or a carriage return reach the terminal.
TEST_F(OrdenColaTest, SobrePlantadoSeListaEscapado) {
  Perfil("smtp://127.0.0.1:9");
  Encolar(1, 1800000000);
  const QString id = Listar(ColaSalida::Carpeta::Cola)[0].Id;
  EscribirArchivo(cola_ + "/" + id + "/sobre",
                  QByteArray("remitente ofi@example.com\0X\rY\ndestinatario ana@example.com\n"
                             "encolado 1800000000\n",
                             79));
  const Salida listado = Cola({"listar"});
  EXPECT_EQ(0, listado.estado) << listado.error.toStdString();
  EXPECT_TRUE(listado.salida.startsWith(id + "  "));
  EXPECT_TRUE(listado.salida.contains("ofi@example.com\\x00X\\x0dY -> ana@example.com  0 intentos"))
      << listado.salida.toStdString();
  EXPECT_FALSE(listado.salida.contains(QChar(0)));
  EXPECT_FALSE(listado.salida.contains(u'\r'));
}

// Output that never arrived is a failed run, not a silent success.
TEST_F(OrdenColaTest, SalidaQueNoSePuedeEscribirTermina74) {
  Perfil("smtp://127.0.0.1:9");
  Encolar(1, 1800000000);
  for (const char* orden : {"listar", "fallidos"}) {
    SCOPED_TRACE(orden);
    QProcess proceso;
    proceso.setStandardOutputFile("/dev/full");
    Iniciar(proceso, CARTERO_COLA_BINARIO, {orden});
    ASSERT_TRUE(proceso.waitForFinished(120000));
    EXPECT_EQ(74, proceso.exitCode());
    EXPECT_EQ(
        "cartero-cola: no se puede escribir en la salida estándar: no queda espacio en el "
        "disco\n",
        QString::fromUtf8(proceso.readAllStandardError()));
  }
}

// A queue folder replaced by a link (into a folder of someone else's, say)
// is a configuration to mend, refused before anything is written through it.
TEST_F(OrdenColaTest, CarpetaDeLaColaQueEsUnEnlaceSeRechaza) {
  Perfil(QString("smtp://127.0.0.1:%1").arg(PuertoCerrado()));
  const QString otra = dir_.filePath("otra");
  ASSERT_TRUE(QDir().mkpath(otra));
  ASSERT_TRUE(QDir().mkpath(QFileInfo(cola_).absolutePath()));
  ASSERT_TRUE(QFile::link(otra, cola_));
  const QString problema =
      QString(
          "No se usa la carpeta de la cola de salida «%1»: es un enlace simbólico y debe ser "
          "una carpeta solo del usuario que envía; corríjalo con «rm %1» y «mkdir -m 700 %1»")
          .arg(cola_);
  for (const char* orden : {"listar", "fallidos", "enviar"}) {
    SCOPED_TRACE(orden);
    const Salida salida = Cola({orden});
    EXPECT_EQ(78, salida.estado);
    EXPECT_EQ("cartero-cola: " + problema + "\n", salida.error);
  }
  const Salida enviado = Cartero("ana@example.com");
  EXPECT_EQ(78, enviado.estado);
  EXPECT_TRUE(enviado.error.contains(problema)) << enviado.error.toStdString();
  EXPECT_TRUE(QDir(otra).isEmpty()) << "nada escrito a través del enlace";
}

// A message folder another user put in the queue, open to us or closed, is
// named as theirs by `listar` and `enviar`, never sent, never touched, and
// does not make the run fail. The other user is uid 65534 (nobody): the tests
// run as root, who can give a folder away; anyone else cannot, and the test
// is then skipped.
TEST_F(OrdenColaTest, CarpetaPlantadaPorOtroUsuarioNoSeEnviaNiDetiene) {
  constexpr uid_t kOtro = 65534;
  struct Caso {
    const char* nombre;
    mode_t carpeta, archivos;
  };
  const Caso casos[] = {{"abierta a todos", 0755, 0644}, {"cerrada", 0700, 0600}};
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    QDir(dir_.filePath("datos")).removeRecursively();
    ServidorSmtp servidor(ServidorSmtp::Modo::Plano);
    Perfil(servidor.Url());
    Encolar(2, 1800000000);
    const auto antes = Listar(ColaSalida::Carpeta::Cola);
    ASSERT_EQ(2u, antes.size());
    const QString plantada = cola_ + "/" + antes[0].Id;
    const QByteArray mensaje = Guardado(antes[0].Id);
    for (const char* nombre : {"mensaje", "sobre"}) {
      const QByteArray ruta = (plantada + "/" + nombre).toUtf8();
      if (::chown(ruta.constData(), kOtro, kOtro) != 0) {
        ASSERT_NE(0u, ::geteuid()) << "root puede dar un archivo a otro usuario";
        GTEST_SKIP() << "solo root puede dar un archivo a otro usuario";
      }
      ASSERT_EQ(0, ::chmod(ruta.constData(), caso.archivos));
    }
    ASSERT_EQ(0, ::chown(plantada.toUtf8().constData(), kOtro, kOtro));
    ASSERT_EQ(0, ::chmod(plantada.toUtf8().constData(), caso.carpeta));

    const QString ajena =
        QString("%1  ?  (carpeta de otro usuario (uid 65534): no se envía nunca)\n")
            .arg(antes[0].Id);
    const Salida listado = Cola({"listar"});
    EXPECT_EQ(0, listado.estado);
    EXPECT_TRUE(listado.salida.startsWith(ajena)) << listado.salida.toStdString();
    EXPECT_TRUE(listado.salida.endsWith("\n2 mensajes en la cola\n"));

    for (int vez = 0; vez < 2; ++vez) {
      SCOPED_TRACE(vez);
      const Salida envio = Cola({"enviar"});
      EXPECT_EQ(0, envio.estado) << envio.error.toStdString();
      EXPECT_EQ(QString("%1: carpeta de otro usuario (uid 65534): no se envía nunca; que la "
                        "retire quien administra la máquina\n")
                        .arg(antes[0].Id) +
                    (vez == 0 ? antes[1].Id + ": entregado\n" : QString()),
                envio.salida);
      EXPECT_EQ("", envio.error);
    }
    EXPECT_EQ(1u, servidor.Recibidos().size()) << "solo el propio";
    EXPECT_EQ(mensaje, Guardado(antes[0].Id)) << "intacta";
    EXPECT_TRUE(Listar(ColaSalida::Carpeta::Fallidos).empty());
  }
}

// A folder another user put in the queue or in fallidos is never renamed,
// emptied or moved by `borrar` or `reintentar`: both refuse it by name.
TEST_F(OrdenColaTest, BorrarYReintentarNoTocanLaCarpetaDeOtroUsuario) {
  constexpr uid_t kOtro = 65534;
  struct Caso {
    const char* nombre;
    ColaSalida::Carpeta carpeta;
    const char* orden;
  };
  const Caso casos[] = {
      {"borrar en la cola", ColaSalida::Carpeta::Cola, "borrar"},
      {"borrar en fallidos", ColaSalida::Carpeta::Fallidos, "borrar"},
      {"reintentar", ColaSalida::Carpeta::Fallidos, "reintentar"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    QDir(dir_.filePath("datos")).removeRecursively();
    Perfil("smtp://127.0.0.1:9");
    Encolar(1, 1800000000);
    QString id = Listar(ColaSalida::Carpeta::Cola)[0].Id;
    if (caso.carpeta == ColaSalida::Carpeta::Fallidos) {
      const ColaSalida cola(cola_);
      auto reclamo = cola.Reclamar(ColaSalida::Carpeta::Cola, id);
      ASSERT_TRUE(reclamo);
      reclamo->PasarAFallidos("550 no", 1800000001, false);
    }
    const QString carpeta =
        (caso.carpeta == ColaSalida::Carpeta::Cola ? cola_
                                                   : QFileInfo(cola_).path() + "/fallidos") +
        "/" + id;
    ASSERT_TRUE(QFileInfo(carpeta).isDir()) << carpeta.toStdString();
    if (::chown(carpeta.toUtf8().constData(), kOtro, kOtro) != 0) {
      ASSERT_NE(0u, ::geteuid()) << "root puede dar una carpeta a otro usuario";
      GTEST_SKIP() << "solo root puede dar una carpeta a otro usuario";
    }
    const QStringList antes = QDir(carpeta).entryList(QDir::Files | QDir::Hidden, QDir::Name);

    const Salida salida = Cola({caso.orden, id});
    EXPECT_EQ(77, salida.estado);
    EXPECT_EQ("", salida.salida);
    EXPECT_EQ(QString("cartero-cola: «%1» es una carpeta de otro usuario (uid 65534): no se toca; "
                      "que la retire quien administra la máquina\n")
                  .arg(id),
              salida.error);
    EXPECT_TRUE(QFileInfo(carpeta).isDir()) << "sigue en su sitio";
    EXPECT_EQ(antes, QDir(carpeta).entryList(QDir::Files | QDir::Hidden, QDir::Name));
    EXPECT_TRUE(QDir(QFileInfo(carpeta).path())
                    .entryList(QStringList{".borrado-*"}, QDir::AllEntries | QDir::Hidden)
                    .isEmpty());
    // `todos` names it and goes on, as `enviar` does.
    if (caso.carpeta == ColaSalida::Carpeta::Fallidos) {
      const Salida todos = Cola({"reintentar", "todos"});
      EXPECT_EQ(0, todos.estado) << todos.error.toStdString();
      EXPECT_EQ(id + ": carpeta de otro usuario (uid 65534): no se toca\n"
                     "0 mensajes devueltos a la cola\n",
                todos.salida);
      EXPECT_EQ(antes, QDir(carpeta).entryList(QDir::Files | QDir::Hidden, QDir::Name));
    }
  }
}

}  // namespace
