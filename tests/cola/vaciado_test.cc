// `cartero-cola enviar` at its edges, against a real SMTP server: a failed
// sign-on, envelopes and folders that cannot be trusted, a stop by signal, a
// queue that cannot be written, messages another run holds, and the
// background run of `envio = diferido`.
#include "cola/vaciado.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRegularExpression>

#include "cliente/registro/registro_envios.h"
#include "tests/cola/prueba_cola.h"
#include "tests/support/sistema_archivos_fallos.h"

namespace {

constexpr std::int64_t kAhora = 1800000000;

class VaciadoTest : public OrdenColaTest {
 protected:
  void PerfilConClave(const ServidorSmtp& servidor, const QByteArray& clave) {
    Perfil(servidor.Url(), "cola = " + cola_.toUtf8() +
                               "\ntls_ca = " + servidor.Certificado().toUtf8() +
                               "\nusuario = ana\nclave_comando = printf '%s\\n' '" + clave + "'\n");
  }

  std::size_t Intentos(const QString& id) const {
    for (const auto& e : Listar(ColaSalida::Carpeta::Cola)) {
      if (e.Id == id) return e.Sobre->Intentos.size();
    }
    return 0;
  }
};

// A sign-on failure is about the session: every message stays queued, the
// cause is said once, and only the message it was tried for has the failure
// in its history: the other was never offered.
TEST_F(VaciadoTest, UnInicioDeSesionFallidoDejaTodaLaColaEnSuSitio) {
  struct Caso {
    const char* nombre;
    ServidorSmtp::Modo modo;
    QByteArray clave;
    QString fallo;         // the start of the failure in each history
    bool deConfiguracion;  // also said as a profile to mend
  };
  const Caso casos[] = {
      {"contraseña equivocada (535)", ServidorSmtp::Modo::Autenticacion, "otra", "El servidor",
       true},
      {"un servidor que no habla SMTP", ServidorSmtp::Modo::Basura, "", "El servidor", false},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    QDir(dir_.filePath("datos")).removeRecursively();
    ServidorSmtp servidor(caso.modo);
    if (caso.modo == ServidorSmtp::Modo::Autenticacion) {
      PerfilConClave(servidor, caso.clave);
    } else {
      Perfil(servidor.Url(), "cola = " + cola_.toUtf8() + "\n");
    }
    Encolar(2, kAhora);
    const Salida salida = ColaA(kAhora + 1, {"enviar"});
    EXPECT_EQ(75, salida.estado);
    EXPECT_EQ("2 mensajes siguen en la cola\n", salida.salida);
    EXPECT_EQ(1, salida.error.count("no hay sesión con el servidor")) << salida.error.toStdString();
    EXPECT_EQ(caso.deConfiguracion, salida.error.contains("es un problema de configuración"))
        << salida.error.toStdString();
    EXPECT_TRUE(Listar(ColaSalida::Carpeta::Fallidos).empty());
    const auto cola = Listar(ColaSalida::Carpeta::Cola);
    ASSERT_EQ(2u, cola.size());
    ASSERT_EQ(2u, cola[0].Sobre->Intentos.size());
    EXPECT_TRUE(cola[0].Sobre->Intentos.back().Fallo.startsWith(caso.fallo))
        << cola[0].Sobre->Intentos.back().Fallo.toStdString();
    ASSERT_EQ(1u, cola[1].Sobre->Intentos.size()) << "sin probar, sin intento";
    EXPECT_EQ("prueba", cola[1].Sobre->Intentos.back().Fallo);
    EXPECT_TRUE(servidor.Recibidos().empty());
  }
}

// A queue others can change is refused whole; an envelope that is not one
// bare address per line, or a message folder that is not the user's, goes to
// fallidos and is never sent.
TEST_F(VaciadoTest, NadaAjenoNiMalFormadoSaleConLasCredencialesDelUsuario) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Plano);
  Perfil(servidor.Url(), "cola = " + cola_.toUtf8() + "\n");
  Encolar(1, kAhora);
  ASSERT_EQ(0, ::chmod(cola_.toUtf8().constData(), 0777));
  const Salida abierta = Cola({"enviar"});
  EXPECT_EQ(78, abierta.estado);
  EXPECT_EQ(QString("cartero-cola: No se usa la carpeta de la cola de salida «%1»: otros "
                    "usuarios pueden usarla (permisos 0777) y debe ser solo suya; corríjalo con "
                    "«chmod 700 %1»\n")
                .arg(cola_),
            abierta.error);
  EXPECT_EQ(78, Cartero("ana@example.com").estado) << "el cartero tampoco la usa";
  ASSERT_EQ(0, ::chmod(cola_.toUtf8().constData(), 0700));

  struct Caso {
    const char* nombre;
    std::function<void(const QString& carpeta)> estropear;
    QString motivo;
  };
  const Caso casos[] = {
      {"NUL en el destinatario",
       [](const QString& carpeta) {
         EscribirArchivo(carpeta + "/sobre", QByteArray("remitente ofi@example.com\ndestinatario "
                                                        "victima@example.com\0X\nencolado 1\n",
                                                        72));
       },
       "El sobre del mensaje no es válido: el destinatario «victima@example.com\\x00X» no es una "
       "sola dirección de caracteres imprimibles"},
      {"sobre ilegible",
       [](const QString& carpeta) {
         EscribirArchivo(carpeta + "/sobre",
                         "remitente ofi@example.com\ndestinatario ana@example.com\nencolado "
                         "ayer\n");
       },
       "El sobre del mensaje no se puede leer: la línea 3 no tiene un momento válido"},
      {"sobre que otros pueden cambiar",
       [](const QString& carpeta) {
         ASSERT_EQ(0, ::chmod((carpeta + "/sobre").toUtf8().constData(), 0622));
       },
       QString("El archivo «sobre» del mensaje no es un archivo propio que solo su usuario pueda "
               "cambiar (uid %1, permisos 0622): no se envía")
           .arg(::geteuid())},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    const QString id = Listar(ColaSalida::Carpeta::Cola)[0].Id;
    caso.estropear(cola_ + "/" + id);
    const Salida salida = ColaA(kAhora, {"enviar"});
    EXPECT_EQ(69, salida.estado);
    EXPECT_EQ(id + ": pasa a fallidos: " + caso.motivo + "\n", salida.salida);
    EXPECT_TRUE(Listar(ColaSalida::Carpeta::Cola).empty());
    EXPECT_TRUE(servidor.Recibidos().empty()) << "nunca se envía";
    EXPECT_EQ(0, ColaA(kAhora, {"borrar", id}).estado);
    Encolar(1, kAhora);
  }
}

// What systemd sends to stop the service: the message in flight finishes
// and is recorded, nothing else is started, and the run says how it ended.
// The server holds the first message's final reply until the signal is in.
TEST_F(VaciadoTest, UnaSenalDejaTerminarElMensajeEnVueloYNoEmpiezaOtro) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Plano);
  Perfil(servidor.Url(), "cola = " + cola_.toUtf8() + "\n");
  struct Caso {
    const char* nombre;
    int senal;
    int estado;
  };
  const Caso casos[] = {
      {"SIGTERM", SIGTERM, 143},
      {"SIGINT", SIGINT, 130},
      {"SIGHUP", SIGHUP, 129},
  };
  std::size_t recibidos = 0;
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    QDir(cola_).removeRecursively();
    Encolar(1, kAhora - 10, "retener@example.com");
    const QSet<QByteArray> otros = Encolar(2, kAhora);
    const QString enVuelo = Listar(ColaSalida::Carpeta::Cola)[0].Id;

    QProcess envio;
    Iniciar(envio, CARTERO_COLA_BINARIO, {"enviar"});
    servidor.EsperarRetenido();
    ::kill(static_cast<pid_t>(envio.processId()), caso.senal);
    servidor.Soltar();
    ASSERT_TRUE(envio.waitForFinished(120000));
    EXPECT_EQ(QProcess::NormalExit, envio.exitStatus());
    EXPECT_EQ(caso.estado, envio.exitCode());
    EXPECT_EQ(enVuelo + ": entregado\n", QString::fromUtf8(envio.readAllStandardOutput()));
    EXPECT_EQ(QString("cartero-cola: detenido por %1; los mensajes que quedan siguen en la cola\n")
                  .arg(caso.nombre),
              QString::fromUtf8(envio.readAllStandardError()));
    EXPECT_EQ(++recibidos, servidor.Recibidos().size()) << "solo el que estaba en vuelo";
    const auto quedan = Listar(ColaSalida::Carpeta::Cola);
    ASSERT_EQ(2u, quedan.size());
    for (const auto& e : quedan) EXPECT_EQ(1u, e.Sobre->Intentos.size()) << "ni se intentaron";
  }
}

// A full disk under the queue: the message whose history cannot be written
// stays as it was, the run says so once and goes on; a permanent failure
// whose copy cannot go to fallidos stays queued, said on standard error and
// in the log.
TEST_F(VaciadoTest, LoQueNoSePuedeAnotarNoDetieneLaPasada) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Plano);
  Perfil(servidor.Url(), "cola = " + cola_.toUtf8() + "\n");
  Encolar(3, kAhora, "lleno@example.com");
  const auto antes = Listar(ColaSalida::Carpeta::Cola);
  // The first message's new envelope cannot be written: its name is taken.
  ASSERT_TRUE(QDir(cola_ + "/" + antes[0].Id).mkdir("sobre.nuevo"));
  const Salida salida = ColaA(kAhora + 1, {"enviar"});
  EXPECT_EQ(75, salida.estado);
  EXPECT_EQ(1, salida.error.count('\n')) << salida.error.toStdString();
  EXPECT_TRUE(salida.error.startsWith("cartero-cola: " + antes[0].Id +
                                      ": no se puede anotar en la cola lo que le ha pasado ("))
      << salida.error.toStdString();
  EXPECT_EQ(1u, Intentos(antes[0].Id)) << "como estaba";
  EXPECT_EQ(2u, Intentos(antes[1].Id)) << "los demás se intentaron";
  EXPECT_EQ(2u, Intentos(antes[2].Id));
  ASSERT_EQ(3u, sucesos_.size()) << "uno sin anotar y dos reintentos";
  EXPECT_EQ(SucesoCola::Tipo::NoAnotado, sucesos_[0].Que);
  EXPECT_EQ(antes[0].Id, sucesos_[0].Id);
  EXPECT_TRUE(sucesos_[0].MessageId.isEmpty());

  QDir(dir_.filePath("datos")).removeRecursively();
  sucesos_.clear();
  Encolar(1, kAhora, "rechazar@example.com");
  EscribirArchivo(QFileInfo(cola_).absolutePath() + "/fallidos", "no soy una carpeta");
  const Salida sinFallidos = ColaA(kAhora + 1, {"enviar"});
  EXPECT_EQ(75, sinFallidos.estado) << "sigue en la cola";
  EXPECT_TRUE(
      sinFallidos.error.contains("no se puede anotar en la cola lo que le ha pasado (No se "
                                 "puede crear la cola de salida"))
      << sinFallidos.error.toStdString();
  ASSERT_EQ(1u, sucesos_.size());
  EXPECT_EQ(SucesoCola::Tipo::NoAnotado, sucesos_[0].Que);
  EXPECT_EQ(1u, Listar(ColaSalida::Carpeta::Cola).size());
}

// A disk that is full under the queue for the whole run: no attempt can be
// written down, yet each message gets its line, the count is of messages,
// not of failures, and each stays as it was.
TEST_F(VaciadoTest, ConElDiscoLlenoCadaMensajeTieneSuLineaYLaCuentaEsCierta) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Plano);
  Perfil(servidor.Url(), "cola = " + cola_.toUtf8() + "\n");
  Encolar(5, kAhora, "lleno@example.com");
  const auto antes = Listar(ColaSalida::Carpeta::Cola);
  SistemaArchivosConFallos lleno;
  lleno.Fallos = {{SistemaArchivosConFallos::Operacion::Escribir, ENOSPC}};
  sistema_ = &lleno;
  const Salida salida = ColaA(kAhora + 1, {"enviar"});
  EXPECT_EQ(75, salida.estado);
  const QStringList lineas = salida.salida.split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(6, lineas.size()) << salida.salida.toStdString();
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(lineas[i].startsWith(antes[i].Id + ": sigue en la cola: "))
        << lineas[i].toStdString();
    EXPECT_EQ(1u, Intentos(antes[i].Id)) << "como estaba";
  }
  EXPECT_EQ("5 mensajes siguen en la cola", lineas[5]);
  EXPECT_EQ(QString("cartero-cola: %1: no se puede anotar en la cola lo que le ha pasado (No se "
                    "puede escribir en la cola de salida «%2»: no queda espacio en el disco); "
                    "sigue como estaba y se sigue con los demás\n")
                .arg(antes[0].Id, cola_),
            salida.error);
}

// Delivered is final: a message the server took whose removal then fails is
// marked delivered, and the next run removes it without sending it again.
TEST_F(VaciadoTest, LoEntregadoNoSeVuelveAEnviarAunqueNoSePudieraQuitar) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Plano);
  Perfil(servidor.Url(), "cola = " + cola_.toUtf8() + "\n");
  Encolar(1, kAhora);
  const QString id = Listar(ColaSalida::Carpeta::Cola)[0].Id;
  SistemaArchivosConFallos sinQuitar;
  sinQuitar.Fallos = {{SistemaArchivosConFallos::Operacion::Renombrar, EIO, 1, ".borrado-"}};
  sistema_ = &sinQuitar;
  const Salida primera = ColaA(kAhora + 1, {"enviar"});
  EXPECT_EQ(0, primera.estado);
  EXPECT_EQ(id + ": entregado\n", primera.salida);
  EXPECT_EQ(QString("cartero-cola: %1: entregado, pero no se puede quitar de la cola (No se puede "
                    "escribir en la cola de salida «%2»: error de E/S en el dispositivo); no se "
                    "volverá a enviar y se quitará en la próxima ejecución\n")
                .arg(id, cola_),
            primera.error);
  EXPECT_EQ(1u, servidor.Recibidos().size());
  EXPECT_TRUE(QFileInfo::exists(cola_ + "/" + id + "/entregado"));

  sistema_ = nullptr;
  const Salida segunda = ColaA(kAhora + 2, {"enviar"});
  EXPECT_EQ(0, segunda.estado);
  EXPECT_EQ(id + ": ya estaba entregado; se quita de la cola\n", segunda.salida);
  EXPECT_EQ(QString(), segunda.error);
  EXPECT_EQ(1u, servidor.Recibidos().size()) << "no se envía dos veces";
  EXPECT_TRUE(Listar(ColaSalida::Carpeta::Cola).empty());
  std::vector<SucesoCola::Tipo> tipos;
  for (const SucesoCola& s : sucesos_) tipos.push_back(s.Que);
  EXPECT_EQ(std::vector<SucesoCola::Tipo>{SucesoCola::Tipo::Entregado}, tipos);
}

// A message marked delivered is listed as such, and a run whose removal of
// it fails again counts it neither as remaining nor as a failure.
TEST_F(VaciadoTest, LoMarcadoEntregadoSeListaAsiYNoQuedaPendiente) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Plano);
  Perfil(servidor.Url(), "cola = " + cola_.toUtf8() + "\n");
  Encolar(2, kAhora);
  const QString id = Listar(ColaSalida::Carpeta::Cola)[0].Id;
  const QString otro = Listar(ColaSalida::Carpeta::Cola)[1].Id;
  EscribirArchivo(cola_ + "/" + id + "/entregado", "250 2.0.0 Ok\n");

  const Salida listado = ColaA(kAhora + 60, {"listar"});
  EXPECT_EQ(0, listado.estado);
  const QStringList lineas = listado.salida.split(u'\n');
  ASSERT_EQ(4, lineas.size()) << listado.salida.toStdString();
  EXPECT_TRUE(lineas[0].startsWith(id + "  ")) << lineas[0].toStdString();
  EXPECT_TRUE(lineas[0].endsWith("  entregado; se quitará en el próximo envío"))
      << lineas[0].toStdString();
  EXPECT_FALSE(lineas[0].contains("intento")) << lineas[0].toStdString();
  EXPECT_TRUE(lineas[1].startsWith(otro + "  ")) << lineas[1].toStdString();
  EXPECT_TRUE(lineas[1].endsWith("  1 intento  prueba")) << lineas[1].toStdString();
  EXPECT_EQ("2 mensajes en la cola", lineas[2]);

  SistemaArchivosConFallos sinQuitar;
  sinQuitar.Fallos = {
      {SistemaArchivosConFallos::Operacion::Renombrar, EIO, 1, (id + " -> ").toUtf8()}};
  sistema_ = &sinQuitar;
  const Salida envio = ColaA(kAhora + 61, {"enviar"});
  EXPECT_EQ(0, envio.estado) << envio.error.toStdString();
  EXPECT_EQ(id + ": entregado\n" + otro + ": entregado\n", envio.salida);
  EXPECT_TRUE(envio.error.startsWith("cartero-cola: " + id +
                                     ": entregado, pero no se puede "
                                     "quitar de la cola"))
      << envio.error.toStdString();
  EXPECT_EQ(1u, servidor.Recibidos().size()) << "solo el que no estaba entregado";
  EXPECT_TRUE(QFileInfo::exists(cola_ + "/" + id + "/entregado"));
}

// Messages another run holds are left to it and counted, not "remaining".
TEST_F(VaciadoTest, LoQueTieneOtraEjecucionNoEsUnFallo) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Plano);
  Perfil(servidor.Url(), "cola = " + cola_.toUtf8() + "\n");
  Encolar(2, kAhora);
  const auto cola = Listar(ColaSalida::Carpeta::Cola);
  const ColaSalida otra(cola_);
  auto ajeno = otra.Reclamar(ColaSalida::Carpeta::Cola, cola[1].Id);
  ASSERT_TRUE(ajeno);
  const Salida salida = ColaA(kAhora, {"enviar"});
  EXPECT_EQ(0, salida.estado) << salida.error.toStdString();
  EXPECT_EQ(cola[0].Id + ": entregado\n1 mensaje en manos de otra ejecución de cartero-cola\n",
            salida.salida);
}

// syslog(3) drops every line when no system log listens: the run says so
// once, and nothing else changes.
TEST_F(VaciadoTest, SinRegistroDelSistemaSeDiceUnaVez) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Plano);
  Perfil(servidor.Url(), "cola = " + cola_.toUtf8() + "\nregistro = syslog\n");
  Encolar(2, kAhora);
  const Salida salida = Cola({"enviar"});
  EXPECT_EQ(0, salida.estado);
  EXPECT_EQ(RegistroSistemaAlcanzable() ? QString() : AvisoSinRegistro("cartero-cola") + u'\n',
            salida.error);
  EXPECT_EQ(2u, servidor.Recibidos().size());
}

// Two `reintentar todos` at once: what the other one holds or has already
// brought back is said, and neither fails.
TEST_F(VaciadoTest, ReintentarTodosALaVezNoEsUnError) {
  Perfil("smtp://127.0.0.1:9", "cola = " + cola_.toUtf8() + "\n");
  const ColaSalida cola(cola_);
  Encolar(2, kAhora);
  for (const auto& e : Listar(ColaSalida::Carpeta::Cola)) {
    cola.Reclamar(ColaSalida::Carpeta::Cola, e.Id)->PasarAFallidos("550", kAhora, false);
  }
  const auto fallidos = Listar(ColaSalida::Carpeta::Fallidos);
  ASSERT_EQ(2u, fallidos.size());
  auto otra = cola.Reclamar(ColaSalida::Carpeta::Fallidos, fallidos[1].Id);
  ASSERT_TRUE(otra);
  const Salida salida = ColaA(kAhora, {"reintentar", "todos"});
  EXPECT_EQ(0, salida.estado) << salida.error.toStdString();
  EXPECT_EQ(fallidos[1].Id + ": otro proceso lo está usando\n1 mensaje devuelto a la cola\n",
            salida.salida);
  otra->Devolver(kAhora);
  EXPECT_EQ(0, ColaA(kAhora, {"reintentar", fallidos[1].Id}).estado);
}

// `envio = diferido`: the caller gets 0 as soon as its message is on disk,
// without waiting for the server (it holds the first message's reply), and
// one background run delivers every message, including those kept while it
// ran.
TEST_F(VaciadoTest, EnvioDiferidoNoHaceEsperarAlQueLlama) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Plano);
  Perfil(servidor.Url(), "envio = diferido\nregistro = no\n");
  const Salida primero = Cartero("retener@example.com");
  EXPECT_EQ(0, primero.estado);
  EXPECT_EQ("", primero.error);
  servidor.EsperarRetenido();
  for (int i = 0; i < 3; ++i) {
    const Salida otro = Cartero("ana@example.com");
    EXPECT_EQ(0, otro.estado) << otro.error.toStdString();
    EXPECT_EQ("", otro.error);
  }
  servidor.Soltar();
  servidor.EsperarRecibidos(4);
  EXPECT_EQ(1, servidor.Conexiones()) << "una sola ejecución, una sola sesión";
  QSet<QString> ids;
  for (const auto& r : servidor.Recibidos()) {
    const QByteArray datos = r.Datos().toLower();
    const qsizetype inicio = datos.indexOf("message-id: ");
    ASSERT_GE(inicio, 0);
    ids.insert(QString::fromUtf8(datos.mid(inicio, datos.indexOf("\r\n", inicio) - inicio)));
  }
  EXPECT_EQ(4, ids.size()) << "cada mensaje una vez";
}

}  // namespace

namespace {

// A queued message over the server's SIZE is refused before AUTH: the
// password command (perhaps a prompt) never runs for a message that cannot go,
// and the failure names both sizes.
TEST_F(VaciadoTest, MensajeSobreElLimiteDelServidorNoPideLaClave) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Autenticacion, {}, 0, {"--limite", "50"});
  const QString marca = dir_.filePath("clave-pedida");
  Perfil(servidor.Url(), "cola = " + cola_.toUtf8() +
                             "\ntls_ca = " + servidor.Certificado().toUtf8() +
                             "\nusuario = ana\nclave_comando = touch '" + marca.toUtf8() + "'; " +
                             ServidorSmtp::ClaveComando().toUtf8() + "\n");
  Encolar(1, kAhora);
  ColaA(kAhora + 1, {"enviar"});
  EXPECT_FALSE(QFile::exists(marca)) << "la orden de la clave no debía ejecutarse";
  EXPECT_TRUE(servidor.Ordenes().filter(QRegularExpression("^AUTH")).isEmpty());
  EXPECT_TRUE(servidor.Recibidos().empty());
  const auto fallidos = Listar(ColaSalida::Carpeta::Fallidos);
  ASSERT_EQ(1u, fallidos.size());
  const QString fallo = fallidos[0].Sobre->Intentos.back().Fallo;
  EXPECT_TRUE(QRegularExpression(QString("^El mensaje ocupa [0-9]+ bytes y el servidor %1 admite "
                                         "como mucho 50 bytes \\(SIZE\\)$")
                                     .arg(QRegularExpression::escape(servidor.Url())))
                  .match(fallo)
                  .hasMatch())
      << fallo.toStdString();
}

}  // namespace
