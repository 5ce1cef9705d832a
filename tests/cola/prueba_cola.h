#pragma once

// The fixture of the queue command's tests: a profile and a queue in a
// temporary folder, the real `cartero` and `cartero-cola` binaries run as a
// user runs them, and the command in-process where the clock is injected.

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include "cliente/cola/cola.h"
#include "cliente/mensaje/lector_mensaje.h"
#include "cola/orden_cola.h"
#include "tests/support/archivos_prueba.h"
#include "tests/support/servidor_smtp.h"

struct Salida {
  int estado;
  QString salida;
  QString error;
};

class OrdenColaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A mailer starts its queue run in a session of its own and does not
    // wait for it; as the subreaper, this process inherits that run when the
    // mailer ends, so that TearDown can wait for it.
    ASSERT_EQ(0, ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0));
    ASSERT_TRUE(dir_.isValid());
    cola_ = dir_.filePath("datos/cartero/cola");
  }

  // Every queue run the test's programs left behind has ended before its
  // folder goes: none outlives the test. A run ends by itself once the queue
  // has nothing it may try.
  void TearDown() override {
    for (const pid_t hijo : HijosCola()) ::waitpid(hijo, nullptr, 0);
  }

  // This process's children that run cartero-cola: by this point only those
  // inherited from a mailer, since each QProcess waits for its own.
  static std::vector<pid_t> HijosCola() {
    std::vector<pid_t> hijos;
    const QDir hilos("/proc/self/task");
    for (const QString& hilo : hilos.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      QFile lista(hilos.filePath(hilo + "/children"));
      if (!lista.open(QIODevice::ReadOnly)) continue;
      for (const QByteArray& pid : lista.readAll().simplified().split(' ')) {
        QFile nombre("/proc/" + QString::fromLatin1(pid) + "/comm");
        if (!pid.isEmpty() && nombre.open(QIODevice::ReadOnly) &&
            nombre.readAll().trimmed() == "cartero-cola") {
          hijos.push_back(static_cast<pid_t>(pid.toInt()));
        }
      }
    }
    return hijos;
  }

  void Perfil(const QString& transporte, const QByteArray& otras = {}) {
    EscribirArchivo(dir_.filePath("perfil.conf"),
                    "marca = ;abcd@\nremitente = ofi@example.com\ndominio = equipo.example.org\n"
                    "tiempo_espera = 10\n"
                    "transporte = " +
                        transporte.toUtf8() + "\n" + otras);
    // The mailer refuses a profile others may write: its mode is the test's,
    // not the umask's. `dominio` names the EHLO, which would otherwise be
    // asked of the machine's resolver.
    ASSERT_EQ(0, ::chmod(dir_.filePath("perfil.conf").toUtf8().constData(), 0600));
  }

  QProcessEnvironment Entorno() const {
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert("CARTERO_PERFIL", dir_.filePath("perfil.conf"));
    variables.insert("CARTERO_AVISOS", "consola");
    variables.insert("XDG_DATA_HOME", dir_.filePath("datos"));
    // A value inherited from the developer's shell would otherwise reach the child.
    variables.remove("CARTERO_MARCA");
    return variables;
  }

  void Iniciar(QProcess& proceso, const QString& programa, const QStringList& argumentos) const {
    proceso.setProcessEnvironment(Entorno());
    proceso.setWorkingDirectory(dir_.path());
    proceso.start(programa, argumentos);
  }

  Salida Ejecutar(const QString& programa, const QStringList& argumentos) const {
    QProcess proceso;
    Iniciar(proceso, programa, argumentos);
    // Not ASSERT, which needs a function returning void.
    EXPECT_TRUE(proceso.waitForFinished(120000));
    return {proceso.exitCode(), QString::fromUtf8(proceso.readAllStandardOutput()),
            QString::fromUtf8(proceso.readAllStandardError())};
  }

  Salida Cartero(const QByteArray& destinatarios) const {
    // Rewritten on each call; the bare name in the argument works because the child starts in this
    // folder. The body opens with a dot on purpose, to exercise SMTP's dot handling.
    EscribirArchivo(dir_.filePath("def.txt"), "DESTINATARIO=" + destinatarios +
                                                  "\r\nASUNTO=Informe\r\nMENSAJE=.linea con "
                                                  "punto\r\nMENSAJE=fin\r\n");
    return Ejecutar(CARTERO_BINARIO, {"def.txt;abcd@"});
  }

  Salida Cola(const QStringList& argumentos) const {
    return Ejecutar(CARTERO_COLA_BINARIO, argumentos);
  }

  // The command in-process, with the clock at `ahora`.
  Salida ColaA(std::int64_t ahora, const QStringList& argumentos) const {
    const ::Perfil perfil = ::Perfil::CargarDe(dir_.filePath("perfil.conf"));
    Salida salida{0, {}, {}};
    EntornoOrdenCola entorno{perfil,
                             [ahora] { return ahora; },
                             [&](const QString& l) { salida.salida += l + u'\n'; },
                             [&](const QString& l) { salida.error += l + u'\n'; },
                             [this](const SucesoCola& s) { sucesos_.push_back(s); },
                             {},
                             sistema_};
    salida.estado = EjecutarOrdenCola(argumentos, entorno);
    return salida;
  }

  std::vector<ColaSalida::Entrada> Listar(ColaSalida::Carpeta carpeta) const {
    // Opens the queue anew each time, so the listing reflects the disk and not an earlier state.
    return ColaSalida(cola_).Listar(carpeta);
  }

  QByteArray Guardado(const QString& id) const {
    return LeerArchivo(cola_ + "/" + id + "/mensaje");
  }

  // Puts `n` small messages in the queue, each with its own body, at `ahora`,
  // to `destinatario`.
  QSet<QByteArray> Encolar(int n, std::int64_t ahora,
                           const QString& destinatario = "ana@example.com") const {
    QSet<QByteArray> cuerpos;
    const ColaSalida cola(cola_);
    for (int i = 0; i < n; ++i) {
      const QByteArray cuerpo = "mensaje " + QByteArray::number(i);
      MensajeCompuesto m;
      m.Remitente = "ofi@example.com";
      m.Destinatarios = {destinatario};
      const QByteArray bytes = "From: ofi@example.com\nTo: " + destinatario.toUtf8() +
                               "\nSubject: " + cuerpo + "\n\n" + cuerpo + "\n";
      // Holds its own copy of the bytes and builds a new reader per call, so the message can be
      // opened more than once.
      m.Abrir = [bytes](FinLinea fin, bool duplicar) {
        return std::make_unique<LectorMensaje>(EsqueletoMensaje{bytes, {}},
                                               std::vector<CuerpoAdjunto>{}, fin, duplicar);
      };
      cola.Guardar(ColaSalida::Carpeta::Cola, m, "prueba", ahora);
      // Recorded with CR LF, as the server will receive it, so it can be compared directly with
      // the keys of Cuerpos.
      cuerpos.insert(cuerpo + "\r\n");
    }
    return cuerpos;
  }

  // The body of each message the server accepted, by how often it came.
  static QMap<QByteArray, int> Cuerpos(const ServidorSmtp& servidor) {
    QMap<QByteArray, int> cuerpos;
    for (const auto& r : servidor.Recibidos()) {
      const QByteArray datos = r.Datos();
      // The body starts after the first blank line. A body not seen before is inserted with count
      // 0 and then raised to 1.
      ++cuerpos[datos.mid(datos.indexOf("\r\n\r\n") + 4)];
    }
    return cuerpos;
  }

  QTemporaryDir dir_;
  QString cola_;
  mutable std::vector<SucesoCola> sucesos_;  // what ColaA's runs told the log
  SistemaArchivos* sistema_ = nullptr;       // ColaA's queue's file system; null: the real one
};
