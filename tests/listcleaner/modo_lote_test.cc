#include "listcleaner/modo_lote.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

#include "common/disco.h"
#include "tests/support/archivos_prueba.h"
#include "tests/support/avisos_grabados.h"

namespace {

const QByteArray kSolicitudes = "alta,1,web,B@X,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19\r\n";
const QByteArray kDirecciones = "a@x\r\nb@x\r\nc@x\r\n";

// A stream in memory that a test can read back once it is closed.
class Memoria {
 public:
  Memoria() : flujo_(open_memstream(&datos_, &tamano_)) {}
  ~Memoria() {
    if (flujo_ != nullptr) std::fclose(flujo_);
    std::free(datos_);
  }
  Memoria(const Memoria&) = delete;
  Memoria& operator=(const Memoria&) = delete;

  std::FILE* Flujo() { return flujo_; }
  QByteArray Texto() {
    std::fflush(flujo_);
    return QByteArray(datos_, static_cast<qsizetype>(tamano_));
  }

 private:
  char* datos_ = nullptr;
  size_t tamano_ = 0;
  std::FILE* flujo_;
};

// One batch run on real files, its boxes recorded and its output kept.
struct Lote {
  DiscoReal Disco;
  ArchivosSecuenciales Archivos{Disco};
  AvisosGrabados Avisos;
  Memoria Progreso;
  Memoria Resumen;
  SalidaLote Salida;

  Lote() {
    Salida.Progreso = Progreso.Flujo();
    Salida.Resumen = Resumen.Flujo();
  }
  int Ejecutar(const QString& solicitudes, const QString& direcciones) {
    return EjecutarLote(solicitudes, direcciones, Archivos, Avisos, Salida);
  }
};

// Runs in a fresh directory, where the outputs land beside the inputs.
class LoteEnDirectorio : public ::testing::Test {
 protected:
  void SetUp() override {
    anterior_ = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    EscribirArchivo(QStringLiteral("sol.csv"), kSolicitudes);
    EscribirArchivo(QStringLiteral("lista de correo.txt"), kDirecciones);
  }
  void TearDown() override { QDir::setCurrent(anterior_); }

  QTemporaryDir dir_;
  QString anterior_;
};

}  // namespace

TEST_F(LoteEnDirectorio, SeparaYResume) {
  Lote lote;
  EXPECT_EQ(kSalidaCompletado,
            lote.Ejecutar(QStringLiteral(" sol.csv "), QStringLiteral(" lista de correo.txt")));
  EXPECT_EQ(QByteArray("a@x\r\nc@x\r\n"), LeerArchivo(QStringLiteral("Nuevo_lista de correo.txt")));
  EXPECT_EQ(QByteArray("b@x\r\n"), LeerArchivo(QStringLiteral("Removido_lista de correo.txt")));
  EXPECT_EQ(QByteArray("Direcciones leídas: 3, conservadas: 2, removidas: 1\n"),
            lote.Resumen.Texto());
  ASSERT_EQ(1u, lote.Avisos.Cajas.size());
  EXPECT_EQ(QStringLiteral("Termineee!!!"), lote.Avisos.Cajas[0].Texto);

  // A failure: the box, the summary of what was done, and no success.
  Lote fallido;
  EXPECT_EQ(kSalidaFallido,
            fallido.Ejecutar(QStringLiteral("falta.csv"), QStringLiteral("otra.txt")));
  ASSERT_EQ(1u, fallido.Avisos.Cajas.size());
  EXPECT_EQ(QStringLiteral("53"), fallido.Avisos.Cajas[0].Texto);
  EXPECT_EQ(QByteArray("Direcciones leídas: 0, conservadas: 0, removidas: 0\n"),
            fallido.Resumen.Texto());
}

// Ctrl-C used to end the batch mode with the last output buffers unwritten.
TEST_F(LoteEnDirectorio, InterrumpidoCierraLosArchivosComoCancelar) {
  QByteArray muchas;
  for (int i = 0; i < 300000; ++i) muchas += "d" + QByteArray::number(i) + "@x\r\n";
  EscribirArchivo(QStringLiteral("muchas.txt"), muchas);
  Lote lote;
  // Every yield sees a second go by; the first one after some output reached
  // the disk asks to stop, while more of it still waits in the buffer.
  auto ahora = std::chrono::steady_clock::time_point{};
  lote.Salida.Reloj = [&ahora] { return ahora += std::chrono::seconds(1); };
  qint64 enDiscoAlParar = 0;
  lote.Salida.Interrumpido = [&enDiscoAlParar] {
    enDiscoAlParar = QFileInfo(QStringLiteral("Nuevo_muchas.txt")).size();
    return enDiscoAlParar > 0;
  };

  EXPECT_EQ(kSalidaInterrumpido,
            lote.Ejecutar(QStringLiteral("sol.csv"), QStringLiteral("muchas.txt")));
  EXPECT_TRUE(lote.Avisos.Cajas.empty()) << "ni «Termineee!!!» ni un error";
  EXPECT_EQ(1, lote.Archivos.SiguienteLibre()) << "todos los archivos cerrados";
  const QByteArray conservadas = LeerArchivo(QStringLiteral("Nuevo_muchas.txt"));
  EXPECT_GT(conservadas.size(), enDiscoAlParar) << "el búfer pendiente se escribe al cerrar";
  EXPECT_LT(conservadas.size(), muchas.size());
  EXPECT_TRUE(muchas.startsWith(conservadas));
  EXPECT_TRUE(conservadas.endsWith("\r\n"));
  EXPECT_EQ(QByteArray("Direcciones leídas: %1, conservadas: %1, removidas: 0\n")
                .replace("%1", QByteArray::number(conservadas.count('\n'))),
            lote.Resumen.Texto());
  EXPECT_TRUE(lote.Progreso.Texto().contains("interrumpido"));
}

TEST_F(LoteEnDirectorio, AvanceEnTerminalYFueraDeEl) {
  struct Caso {
    const char* nombre;
    bool terminal;
    QByteArray separador;  // in front of every report
    QByteArray lectura;    // the report while the requests are read
    QByteArray final;      // the last report, and the end of the output
  };
  const Caso casos[] = {
      {"registro", false, "\ncartero-limpiar: ", "\ncartero-limpiar: leyendo las solicitudes\n",
       "\ncartero-limpiar: 100% (3 de 3 direcciones, 1 removidas)\n"},
      {"terminal", true, "\r\033[K", "\r\033[Kleyendo las solicitudes\r",
       "\r\033[K[##############################] 100% (3 de 3 direcciones, 1 removidas)\n"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    Lote lote;
    lote.Salida.EsTerminal = caso.terminal;
    // Every look at the clock finds a minute gone: every chance to show
    // the progress is taken.
    std::chrono::steady_clock::time_point ahora{};
    lote.Salida.Reloj = [&ahora] { return ahora += std::chrono::minutes(1); };
    EXPECT_EQ(kSalidaCompletado,
              lote.Ejecutar(QStringLiteral("sol.csv"), QStringLiteral("lista de correo.txt")));
    // How often the counting is reported depends on how the file is read.
    const QByteArray texto = (caso.terminal ? "" : "\n") + lote.Progreso.Texto();
    EXPECT_TRUE(texto.startsWith(caso.separador + "contando direcciones: ")) << texto.toStdString();
    EXPECT_TRUE(texto.contains(caso.lectura)) << texto.toStdString();
    EXPECT_TRUE(texto.endsWith(caso.final)) << texto.toStdString();
    EXPECT_EQ(caso.terminal ? 1 : texto.count(caso.separador) + 1, texto.count('\n'))
        << "una línea por aviso; en una terminal, una sola que se redibuja";
  }
}

TEST_F(LoteEnDirectorio, ElProgramaSinVentana) {
  struct Caso {
    const char* nombre;
    QStringList argumentos;
    bool conPantalla;
    int salida;
    QByteArray errores;  // contained in standard error
    QByteArray resumen;
  };
  const Caso casos[] = {
      {"completa",
       {"--lote", "sol.csv", "lista de correo.txt"},
       false,
       0,
       "Cartero: Termineee!!!\n",
       "Direcciones leídas: 3, conservadas: 2, removidas: 1\n"},
      {"falta un archivo",
       {"--lote", "sol.csv", "falta.txt"},
       false,
       1,
       "Oops!! Que paso??? : 53\n",
       "Direcciones leídas: 0, conservadas: 0, removidas: 0\n"},
      {"argumentos de menos", {"--lote", "sol.csv"}, true, 64, "Uso: cartero-limpiar", ""},
      {"opcion desconocida", {"--otra"}, true, 64, "Uso: cartero-limpiar", ""},
      {"ventana sin pantalla", {}, false, 69, "no hay pantalla", ""},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    QProcess proceso;
    QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
      entorno.remove(QString::fromLatin1(variable));
    }
    entorno.remove(QStringLiteral("CARTERO_AVISOS"));
    if (caso.conPantalla)
      entorno.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    proceso.setProcessEnvironment(entorno);
    proceso.setWorkingDirectory(dir_.path());
    proceso.start(QStringLiteral(CARTERO_LIMPIAR_BINARIO), caso.argumentos);
    ASSERT_TRUE(proceso.waitForFinished(30000));
    EXPECT_EQ(QProcess::NormalExit, proceso.exitStatus());
    EXPECT_EQ(caso.salida, proceso.exitCode());
    const QByteArray errores = proceso.readAllStandardError();
    EXPECT_TRUE(errores.contains(caso.errores)) << errores.toStdString();
    EXPECT_EQ(caso.resumen, proceso.readAllStandardOutput());
  }
  EXPECT_EQ(QByteArray("a@x\r\nc@x\r\n"), LeerArchivo(dir_.filePath("Nuevo_lista de correo.txt")));
}

// Qt used to abort (status 134) when DISPLAY named a display nobody serves or
// only a Wayland socket was there without Qt's plugin.
TEST_F(LoteEnDirectorio, PantallaQueNoSeAbreSale69ConSuMotivo) {
  int numero = 97;
  while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(numero))) ++numero;
  const QString display = QStringLiteral(":%1").arg(numero);
  const std::pair<const char*, QString> casos[] = {
      {"DISPLAY", display},
      {"WAYLAND_DISPLAY", QStringLiteral("cartero-prueba-sin-servidor")},
  };
  for (const auto& [variable, valor] : casos) {
    SCOPED_TRACE(variable);
    QProcess proceso;
    QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
    for (const char* otra : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "CARTERO_AVISOS"}) {
      entorno.remove(QString::fromLatin1(otra));
    }
    entorno.insert(QString::fromLatin1(variable), valor);
    proceso.setProcessEnvironment(entorno);
    proceso.setWorkingDirectory(dir_.path());
    proceso.start(QStringLiteral(CARTERO_LIMPIAR_BINARIO), QStringList{});
    ASSERT_TRUE(proceso.waitForFinished(30000));
    EXPECT_EQ(QProcess::NormalExit, proceso.exitStatus());
    EXPECT_EQ(69, proceso.exitCode());
    const QString errores = QString::fromLocal8Bit(proceso.readAllStandardError());
    EXPECT_TRUE(errores.startsWith(
        "cartero-limpiar: no hay pantalla donde mostrar la ventana: no se puede abrir la "
        "pantalla (" +
        QString::fromLatin1(variable) + u'=' + valor + ")\n"))
        << errores.toStdString();
  }
}
