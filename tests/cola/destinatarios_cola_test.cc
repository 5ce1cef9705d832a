// A queued message whose list goes out over several transactions: the
// queue records who has it, durably, so that a run killed between two
// transactions, a later transaction that fails and the mailer's own send
// all leave it for the others only, and each recipient gets it once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QMap>
#include <QRegularExpression>

#include "cliente/cola/progreso_destinatarios.h"
#include "common/descriptor.h"
#include "common/paso_duradero.h"
#include "tests/cola/prueba_cola.h"

namespace {

constexpr std::int64_t kAhora = 1800000000;

QStringList Lista(int n) {
  QStringList lista;
  for (int i = 0; i < n; ++i) lista << QStringLiteral("p%1@example.org").arg(i, 4, 10, QChar(u'0'));
  return lista;
}

class DestinatariosColaTest : public OrdenColaTest {
 protected:
  // Queues one message to `destinatarios`; returns its identifier.
  QString EncolarLista(const QStringList& destinatarios) const {
    MensajeCompuesto m;
    m.Remitente = "ofi@example.com";
    m.Destinatarios = destinatarios;
    m.Abrir = [](FinLinea fin, bool duplicar) {
      return std::make_unique<LectorMensaje>(
          EsqueletoMensaje{"From: ofi@example.com\nSubject: lista\n\nhola\n", {}},
          std::vector<CuerpoAdjunto>{}, fin, duplicar);
    };
    return ColaSalida(cola_).Guardar(ColaSalida::Carpeta::Cola, m, "prueba", kAhora);
  }

  // Queues a message to `destinatario` entering the queue at `momento`, due
  // at once.
  QString EncolarPara(const QString& destinatario, std::int64_t momento) const {
    MensajeCompuesto m;
    m.Remitente = "ofi@example.com";
    m.Destinatarios = {destinatario};
    m.Abrir = [](FinLinea fin, bool duplicar) {
      return std::make_unique<LectorMensaje>(
          EsqueletoMensaje{"From: ofi@example.com\nSubject: uno\n\nhola\n", {}},
          std::vector<CuerpoAdjunto>{}, fin, duplicar);
    };
    return ColaSalida(cola_).Guardar(ColaSalida::Carpeta::Cola, m, QString(), momento);
  }

  // Returns once no background run holds the queue: it holds the folder's
  // lock (CerrojoVaciado) until it is done with the queue.
  void EsperarVaciado() const {
    Descriptor carpeta(::open(cola_.toUtf8().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(carpeta.Valido());
    ASSERT_EQ(0, ::flock(carpeta.fd(), LOCK_EX));
  }

  // How many times each recipient got a message.
  static QMap<QString, int> Veces(const ServidorSmtp& servidor) {
    QMap<QString, int> veces;
    for (const auto& r : servidor.Recibidos()) {
      for (const QString& d : r.Destinatarios) ++veces[d];
    }
    return veces;
  }

  static void CadaUnoUnaVez(const ServidorSmtp& servidor, const QStringList& lista) {
    const QMap<QString, int> veces = Veces(servidor);
    EXPECT_EQ(lista, QStringList(veces.keys()));
    for (auto it = veces.begin(); it != veces.end(); ++it) {
      EXPECT_EQ(1, *it) << it.key().toStdString();
    }
  }

  // What a failure's description says when 100 of `lista` have it.
  static QString Nota(const QStringList& lista) {
    return QStringLiteral(" (ya lo tienen 100 de %1 destinatarios; les falta a: %2 y %3 más)")
        .arg(lista.size())
        .arg(lista.mid(100, 10).join(", "))
        .arg(lista.size() - 110);
  }
};

TEST(ProgresoDestinatarios, SoloCuentanLasLineasEnteras) {
  struct Caso {
    const char* nombre;
    QByteArray texto;
    QStringList entregados;
  };
  const Caso casos[] = {
      {"vacio", "", {}},
      {"dos", "entregado a@x.es\nentregado b@x.es\n", {"a@x.es", "b@x.es"}},
      {"la ultima cortada por un kill", "entregado a@x.es\nentregado b@x", {"a@x.es"}},
      {"repetido", "entregado a@x.es\nentregado a@x.es\n", {"a@x.es"}},
      {"linea ajena", "otra cosa\nentregado a@x.es\n", {"a@x.es"}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EXPECT_EQ(caso.entregados, LeerEntregados(caso.texto));
  }
  EXPECT_EQ(QByteArray("entregado a@x.es\nentregado ñ@x.es\n"),
            EscribirEntregados({"a@x.es", "ñ@x.es"}));
  EXPECT_EQ(QStringList({"a@x.es", "c@x.es"}),
            Pendientes({"a@x.es", "b@x.es", "c@x.es"}, {"b@x.es"}));
}

// A run killed right after the first transaction's recipients were recorded
// loses nobody; the next run sends to the others only.
TEST_F(DestinatariosColaTest, UnKillEntreTransaccionesNoPierdeNiRepite) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Plano, {}, 0, {"--pipelining", "--rcpt-limite", "100"});
  Perfil(servidor.Url(), "cola = " + cola_.toUtf8() + "\n");
  const QStringList lista = Lista(150);
  const QString id = EncolarLista(lista);

  QProcess envio;
  QProcessEnvironment entorno = Entorno();
  entorno.insert(kVariableMatarEn, "entregados-anotados");
  envio.setProcessEnvironment(entorno);
  envio.setWorkingDirectory(dir_.path());
  envio.start(CARTERO_COLA_BINARIO, {"enviar"});
  ASSERT_TRUE(envio.waitForFinished(120000));
  EXPECT_EQ(QProcess::CrashExit, envio.exitStatus());
  ASSERT_EQ(1u, servidor.Recibidos().size());
  EXPECT_EQ(lista.first(100), servidor.Recibidos()[0].Destinatarios);

  const auto cola = Listar(ColaSalida::Carpeta::Cola);
  ASSERT_EQ(1u, cola.size());
  EXPECT_EQ(100, cola[0].Entregados);
  const Salida listado = Cola({"listar"});
  EXPECT_EQ(0, listado.estado);
  EXPECT_TRUE(listado.salida.contains("p0149@example.org (ya lo tienen 100 de 150)  1 intento"))
      << listado.salida.toStdString();

  const Salida otra = Cola({"enviar"});
  EXPECT_EQ(0, otra.estado) << otra.error.toStdString();
  EXPECT_EQ(id + ": entregado\n", otra.salida);
  ASSERT_EQ(2u, servidor.Recibidos().size());
  EXPECT_EQ(lista.mid(100), servidor.Recibidos()[1].Destinatarios);
  CadaUnoUnaVez(servidor, lista);
  EXPECT_TRUE(Listar(ColaSalida::Carpeta::Cola).empty());
}

// Killed after the last transaction was recorded and before the removal:
// everybody has it, so the next run removes it without sending anything.
TEST_F(DestinatariosColaTest, SiTodosLoTienenSoloSeQuita) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Plano);
  Perfil(servidor.Url(), "cola = " + cola_.toUtf8() + "\n");
  const QStringList lista = Lista(3);
  const QString id = EncolarLista(lista);
  EscribirArchivo(cola_ + "/" + id + "/entregados", EscribirEntregados(lista));
  ASSERT_EQ(0, ::chmod((cola_ + "/" + id + "/entregados").toUtf8().constData(), 0600));

  const Salida salida = ColaA(kAhora + 1, {"enviar"});
  EXPECT_EQ(0, salida.estado) << salida.error.toStdString();
  EXPECT_EQ(id + ": entregado\n", salida.salida);
  EXPECT_EQ(0, servidor.Conexiones());
  EXPECT_TRUE(Listar(ColaSalida::Carpeta::Cola).empty());
}

// A later transaction that fails leaves the message for those who do not
// have it: in the queue when it may pass, in fallidos when not; the output
// and the log say how many have it and name who does not.
TEST_F(DestinatariosColaTest, UnaTransaccionPosteriorQueFallaGuardaSoloLosPendientes) {
  struct Caso {
    const char* nombre;
    const char* fallo;
    int estado;
    const char* que;  // "sigue en la cola" or "pasa a fallidos"
    ColaSalida::Carpeta carpeta;
  };
  const Caso casos[] = {
      {"temporal", "451 4.3.0 Try again later", 75, "sigue en la cola", ColaSalida::Carpeta::Cola},
      {"permanente", "554 5.7.1 Go away", 69, "pasa a fallidos", ColaSalida::Carpeta::Fallidos},
  };
  const QStringList lista = Lista(150);
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    QDir(dir_.filePath("datos")).removeRecursively();
    sucesos_.clear();
    ServidorSmtp servidor(ServidorSmtp::Modo::Plano, {}, 0,
                          {"--pipelining", "--rcpt-limite", "100", "--fallar-transaccion", "2",
                           "--fallo", caso.fallo});
    Perfil(servidor.Url(), "cola = " + cola_.toUtf8() + "\n");
    const QString id = EncolarLista(lista);

    const Salida salida = ColaA(kAhora + 1, {"enviar"});
    EXPECT_EQ(caso.estado, salida.estado);
    const QString descripcion = QString("El servidor %1 rechazó al remitente <ofi@example.com>: %2")
                                    .arg(servidor.Url(), caso.fallo) +
                                Nota(lista);
    EXPECT_TRUE(salida.salida.startsWith(QString("%1: %2: %3\n").arg(id, caso.que, descripcion)))
        << salida.salida.toStdString();
    ASSERT_FALSE(sucesos_.empty());
    EXPECT_EQ(descripcion, sucesos_.back().Descripcion) << "el registro lo dice igual";

    const auto quedan = Listar(caso.carpeta);
    ASSERT_EQ(1u, quedan.size());
    EXPECT_EQ(100, quedan[0].Entregados);
    EXPECT_EQ(lista, quedan[0].Sobre->Destinatarios);

    if (caso.carpeta == ColaSalida::Carpeta::Fallidos) {
      EXPECT_EQ(0, ColaA(kAhora + 2, {"reintentar", id}).estado);
    }
    const Salida otra = ColaA(kAhora + 3, {"enviar"});
    EXPECT_EQ(0, otra.estado) << otra.error.toStdString();
    CadaUnoUnaVez(servidor, lista);
    EXPECT_TRUE(Listar(ColaSalida::Carpeta::Cola).empty());
    EXPECT_TRUE(Listar(ColaSalida::Carpeta::Fallidos).empty());
  }
}

// The mailer's own send keeps the same record when the rest must wait: the
// caller hears that the message is queued, and the queue sends it only to
// those who do not have it.
TEST_F(DestinatariosColaTest, ElCarteroEncolaSoloLoQueFalta) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Plano, {}, 0,
                        {"--pipelining", "--rcpt-limite", "100", "--fallar-transaccion", "2"});
  Perfil(servidor.Url(), "registro = no\n");
  const QStringList lista = Lista(150);
  const Salida envio = Cartero(lista.join(";").toUtf8());
  EXPECT_EQ(0, envio.estado) << envio.error.toStdString();
  EXPECT_TRUE(envio.error.contains(Nota(lista))) << envio.error.toStdString();
  const auto cola = Listar(ColaSalida::Carpeta::Cola);
  ASSERT_EQ(1u, cola.size());
  EXPECT_EQ(100, cola[0].Entregados);

  const Salida otra = Cola({"enviar"});
  EXPECT_EQ(0, otra.estado) << otra.error.toStdString();
  CadaUnoUnaVez(servidor, lista);
}

// The queue takes only what it would send: a list past its limit is refused
// where it enters, so the caller is never told it was queued.
TEST_F(DestinatariosColaTest, LaColaNoTomaLoQueNoPodraEnviar) {
  const QStringList lista = Lista(static_cast<int>(kMaximoDestinatariosSobre) + 1);
  try {
    EncolarLista(lista);
    ADD_FAILURE() << "la cola lo tomó";
  } catch (const FalloCorreo& fallo) {
    EXPECT_EQ(ClaseFallo::Permanente, fallo.Clase());
    EXPECT_EQ("El sobre del mensaje no es válido: tiene 100001 destinatarios (de 1 a 100000)",
              fallo.Descripcion());
  }
  EXPECT_TRUE(
      QDir(cola_).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
      << "nada a medias";
  EXPECT_NO_THROW(EncolarLista(lista.first(kMaximoDestinatariosSobre)));
  EXPECT_EQ(1u, Listar(ColaSalida::Carpeta::Cola).size());
}

// The background run of `envio = diferido` whose connection is lost while
// callers keep queueing: the message it was sending has its failure, the
// one it did not offer then has no attempt (which would put it off for
// minutes), and the run signs on again after a pause and sends that one
// itself, with no other caller to start a run. Everybody gets their
// message once.
TEST_F(DestinatariosColaTest, ElVaciadoDeFondoQuePierdeLaConexionNoAnotaLoQueNoProbo) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Plano);
  Perfil(servidor.Url(), "envio = diferido\nregistro = no\n");
  ASSERT_EQ(0, Cartero("retener@example.com").estado);
  servidor.EsperarRetenido();
  // Entered before now, in this order, so that the run takes them so.
  const std::int64_t ahora = QDateTime::currentSecsSinceEpoch();
  const QString cortar = EncolarPara("cortar@example.com", ahora - 100);
  EncolarPara("ana@example.com", ahora - 50);
  servidor.Soltar();
  EsperarVaciado();

  const auto cola = Listar(ColaSalida::Carpeta::Cola);
  ASSERT_EQ(1u, cola.size()) << "el que no se ofreció salió en la misma ejecución";
  EXPECT_EQ(cortar, cola[0].Id);
  EXPECT_EQ(1u, cola[0].Sobre->Intentos.size()) << "el que se estaba enviando";
  EXPECT_EQ((QMap<QString, int>{{"ana@example.com", 1}, {"retener@example.com", 1}}),
            Veces(servidor));
  EXPECT_EQ(2, servidor.Conexiones()) << "la perdida y una nueva tras la pausa";

  // The message that always cuts the connection is removed; the next caller
  // starts a run of its own.
  const ColaSalida colaSalida(cola_);
  auto reclamo = colaSalida.Reclamar(ColaSalida::Carpeta::Cola, cortar);
  ASSERT_TRUE(reclamo);
  reclamo->Borrar();
  reclamo.reset();
  ASSERT_EQ(0, Cartero("bea@example.com").estado);
  EsperarVaciado();
  EXPECT_TRUE(Listar(ColaSalida::Carpeta::Cola).empty());
  EXPECT_EQ((QMap<QString, int>{
                {"ana@example.com", 1}, {"bea@example.com", 1}, {"retener@example.com", 1}}),
            Veces(servidor));
}

// A server that is away for a moment while callers keep queueing (a
// restart): the background run tries the first message, which keeps that
// attempt, leaves the others as they were, and signs on again after a pause
// until the server is back. Nothing is left untried in the queue for the
// timer, every message left has the attempt it really had, and everybody
// gets their message once.
TEST_F(DestinatariosColaTest, UnServidorQueSeVaUnMomentoNoDejaNadaSinProbar) {
  const int puerto = PuertoCerrado();
  Perfil(QStringLiteral("smtp://127.0.0.1:%1").arg(puerto), "envio = diferido\nregistro = no\n");
  const std::int64_t ahora = QDateTime::currentSecsSinceEpoch();
  const QString primero = EncolarPara("primero@example.com", ahora - 100);
  EncolarPara("segundo@example.com", ahora - 50);
  // Each caller queues its message; the first starts the run.
  ASSERT_EQ(0, Cartero("uno@example.com").estado);
  ASSERT_EQ(0, Cartero("dos@example.com").estado);
  ServidorSmtp servidor(ServidorSmtp::Modo::Plano, {}, puerto);
  EsperarVaciado();

  const QString rechazada = QStringLiteral("conexión rechazada");
  bool primeroQueda = false;
  for (const ColaSalida::Entrada& e : Listar(ColaSalida::Carpeta::Cola)) {
    SCOPED_TRACE(e.Id.toStdString());
    ASSERT_TRUE(e.Sobre);
    ASSERT_EQ(1u, e.Sobre->Intentos.size()) << "nada queda sin probar, ni con intentos de más";
    EXPECT_TRUE(e.Sobre->Intentos[0].Fallo.contains(rechazada))
        << e.Sobre->Intentos[0].Fallo.toStdString();
    primeroQueda = primeroQueda || e.Id == primero;
  }
  EXPECT_TRUE(primeroQueda) << "el que se probó sin servidor guarda su intento";

  const Salida resto = Cola({"enviar"});
  EXPECT_EQ(0, resto.estado) << resto.error.toStdString();
  EXPECT_TRUE(Listar(ColaSalida::Carpeta::Cola).empty());
  EXPECT_EQ((QMap<QString, int>{{"dos@example.com", 1},
                                {"primero@example.com", 1},
                                {"segundo@example.com", 1},
                                {"uno@example.com", 1}}),
            Veces(servidor));
}

// A background run whose password is refused does not sign on again after a
// pause: that would only add refusals (some providers lock the account after
// a few) for a profile that must be mended. The message it was tried for has
// the failure; the caller's, never offered, has no attempt.
TEST_F(DestinatariosColaTest, UnaClaveRechazadaNoSeVuelveAProbarEnElFondo) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Autenticacion);
  Perfil(servidor.Url(),
         "envio = diferido\nregistro = no\ntls_ca = " + servidor.Certificado().toUtf8() +
             "\nusuario = ana\nclave_comando = printf '%s\\n' 'otra'\n");
  const QString uno = EncolarPara("uno@example.com", QDateTime::currentSecsSinceEpoch() - 100);
  ASSERT_EQ(0, Cartero("dos@example.com").estado);
  EsperarVaciado();

  EXPECT_EQ(1, servidor.Ordenes().filter(QRegularExpression("^AUTH ")).size())
      << servidor.Ordenes().join(" | ").toStdString();
  const auto cola = Listar(ColaSalida::Carpeta::Cola);
  ASSERT_EQ(2u, cola.size());
  EXPECT_EQ(uno, cola[0].Id);
  EXPECT_EQ(1u, cola[0].Sobre->Intentos.size());
  EXPECT_TRUE(cola[1].Sobre->Intentos.empty());
  EXPECT_TRUE(servidor.Recibidos().empty());
}

// After the connection is lost, the messages the run did not offer keep
// their history as it was: no attempt they never had puts their next one
// off. The next run sends them, once.
TEST_F(DestinatariosColaTest, LoQueNoSeProboTrasPerderLaConexionNoTieneIntento) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Plano);
  Perfil(servidor.Url(), "cola = " + cola_.toUtf8() + "\n");
  Encolar(1, kAhora - 10, "cortar@example.com");
  const QSet<QByteArray> cuerpos = Encolar(2, kAhora);
  const auto antes = Listar(ColaSalida::Carpeta::Cola);
  ASSERT_EQ(3u, antes.size());

  const Salida salida = ColaA(kAhora + 1, {"enviar"});
  EXPECT_EQ(75, salida.estado);
  EXPECT_EQ(1, salida.error.count("no hay sesión con el servidor")) << salida.error.toStdString();
  const auto despues = Listar(ColaSalida::Carpeta::Cola);
  ASSERT_EQ(3u, despues.size());
  EXPECT_EQ(2u, despues[0].Sobre->Intentos.size()) << "el que se probó";
  for (std::size_t i = 1; i < despues.size(); ++i) {
    EXPECT_EQ(antes[i].Sobre, despues[i].Sobre) << "los que no se probaron siguen igual";
  }
  EXPECT_TRUE(servidor.Recibidos().empty());

  EXPECT_EQ(0, ColaA(kAhora + 2, {"borrar", despues[0].Id}).estado);
  const Salida otra = ColaA(kAhora + 3, {"enviar"});
  EXPECT_EQ(0, otra.estado) << otra.error.toStdString();
  const QMap<QByteArray, int> recibidos = Cuerpos(servidor);
  EXPECT_EQ(cuerpos, QSet<QByteArray>(recibidos.keyBegin(), recibidos.keyEnd()));
  for (const int veces : recibidos) EXPECT_EQ(1, veces);
}

}  // namespace
