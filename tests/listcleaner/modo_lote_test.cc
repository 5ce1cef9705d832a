#include "listcleaner/modo_lote.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/disco.h"
#include "common/paso_duradero.h"
#include "tests/support/archivos_prueba.h"
#include "tests/support/avisos_grabados.h"
#include "tests/support/sistema_archivos_fallos.h"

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

// Runs the real program in `dir` with `argumentos`, its output thrown away;
// when `matarEn` is not empty it kills itself at that durable step. Returns
// the wait status.
int CorrerPrograma(const QString& dir, const std::vector<const char*>& argumentos,
                   const char* matarEn) {
  std::fflush(nullptr);
  const pid_t hijo = ::fork();
  if (hijo == 0) {
    if (::chdir(QFile::encodeName(dir).constData()) != 0) ::_exit(127);
    if (*matarEn != 0) {
      ::setenv(kVariableMatarEn, matarEn, 1);
    } else {
      ::unsetenv(kVariableMatarEn);
    }
    const int nulo = ::open("/dev/null", O_WRONLY);
    ::dup2(nulo, STDOUT_FILENO);
    ::dup2(nulo, STDERR_FILENO);
    std::vector<char*> lista = {const_cast<char*>(CARTERO_LIMPIAR_BINARIO)};
    for (const char* argumento : argumentos) lista.push_back(const_cast<char*>(argumento));
    lista.push_back(nullptr);
    ::execv(lista[0], lista.data());
    ::_exit(127);
  }
  int estado = 0;
  ::waitpid(hijo, &estado, 0);
  return estado;
}

bool MuertoPorSigkill(int estado) { return WIFSIGNALED(estado) && WTERMSIG(estado) == SIGKILL; }

}  // namespace

TEST_F(LoteEnDirectorio, SeparaYResume) {
  Lote lote;
  EXPECT_EQ(kSalidaBien,
            lote.Ejecutar(QStringLiteral(" sol.csv "), QStringLiteral(" lista de correo.txt")));
  EXPECT_EQ(QByteArray("a@x\r\nc@x\r\n"), LeerArchivo(QStringLiteral("Nuevo_lista de correo.txt")));
  EXPECT_EQ(QByteArray("b@x\r\n"), LeerArchivo(QStringLiteral("Removido_lista de correo.txt")));
  EXPECT_EQ(QByteArray("Direcciones leídas: 3, conservadas: 2, removidas: 1\n"),
            lote.Resumen.Texto());
  ASSERT_EQ(1u, lote.Avisos.Cajas.size());
  EXPECT_EQ(QStringLiteral("Termineee!!!"), lote.Avisos.Cajas[0].Texto);

  // A failure once addresses have been read: the box, the description, and
  // a summary that owns up to nothing written.
  Lote fallido;
  EXPECT_EQ(kSalidaFallo,
            fallido.Ejecutar(QStringLiteral("falta.csv"), QStringLiteral("lista de correo.txt")));
  ASSERT_EQ(1u, fallido.Avisos.Cajas.size());
  EXPECT_EQ(QStringLiteral("53"), fallido.Avisos.Cajas[0].Texto);
  EXPECT_EQ(QByteArray("cartero-limpiar: No se puede abrir para lectura «falta.csv»: no existe\n"
                       "cartero-limpiar: «Nuevo_lista de correo.txt» y «Removido_lista de "
                       "correo.txt» quedan como estaban\n"),
            fallido.Progreso.Texto());
  EXPECT_EQ(QByteArray("Direcciones leídas: 0, conservadas: 0, removidas: 0\n"),
            fallido.Resumen.Texto());
  EXPECT_EQ(QByteArray("a@x\r\nc@x\r\n"), LeerArchivo(QStringLiteral("Nuevo_lista de correo.txt")));
  EXPECT_EQ(QByteArray("b@x\r\n"), LeerArchivo(QStringLiteral("Removido_lista de correo.txt")));

  // Where there were no outputs, the failure makes none: the empty
  // removed-address file it used to leave belied "quedan como estaban".
  EscribirArchivo(QStringLiteral("otra.txt"), kDirecciones);
  Lote sinSalidas;
  EXPECT_EQ(kSalidaFallo,
            sinSalidas.Ejecutar(QStringLiteral("falta.csv"), QStringLiteral("otra.txt")));
  EXPECT_EQ(QByteArray("cartero-limpiar: No se puede abrir para lectura «falta.csv»: no existe\n"
                       "cartero-limpiar: «Nuevo_otra.txt» y «Removido_otra.txt» quedan como "
                       "estaban\n"),
            sinSalidas.Progreso.Texto());
  EXPECT_FALSE(QFile::exists(QStringLiteral("Nuevo_otra.txt")));
  EXPECT_FALSE(QFile::exists(QStringLiteral("Removido_otra.txt")));
}

TEST_F(LoteEnDirectorio, InterrumpidoNoEscribeNada) {
  QByteArray muchas;
  for (int i = 0; i < 300000; ++i) muchas += "d" + QByteArray::number(i) + "@x\r\n";
  EscribirArchivo(QStringLiteral("muchas.txt"), muchas);
  const QStringList antes = QDir().entryList(QDir::Files | QDir::Hidden, QDir::Name);
  // With earlier outputs, and without: none of them is made.
  for (const bool previas : {true, false}) {
    SCOPED_TRACE(previas ? "con salidas previas" : "sin salidas previas");
    QFile::remove(QStringLiteral("Nuevo_muchas.txt"));
    QFile::remove(QStringLiteral("Removido_muchas.txt"));
    QStringList esperados = antes;
    if (previas) {
      EscribirArchivo(QStringLiteral("Nuevo_muchas.txt"), "viejo\r\n");
      EscribirArchivo(QStringLiteral("Removido_muchas.txt"), "previo\r\n");
      esperados << "Nuevo_muchas.txt"
                << "Removido_muchas.txt";
      esperados.sort();
    }
    Lote lote;
    // Every yield sees a second go by; once the progress has shown addresses
    // being separated, the next yield is asked to stop.
    auto ahora = std::chrono::steady_clock::time_point{};
    lote.Salida.Reloj = [&ahora] { return ahora += std::chrono::seconds(1); };
    lote.Salida.Interrumpido = [&lote] { return lote.Progreso.Texto().contains(" direcciones, "); };

    EXPECT_EQ(kSalidaInterrumpido,
              lote.Ejecutar(QStringLiteral("sol.csv"), QStringLiteral("muchas.txt")));
    EXPECT_TRUE(lote.Avisos.Cajas.empty()) << "ni «Termineee!!!» ni un error";
    EXPECT_EQ(1, lote.Archivos.SiguienteLibre()) << "todos los archivos cerrados";
    if (previas) {
      EXPECT_EQ(QByteArray("viejo\r\n"), LeerArchivo(QStringLiteral("Nuevo_muchas.txt")));
      EXPECT_EQ(QByteArray("previo\r\n"), LeerArchivo(QStringLiteral("Removido_muchas.txt")));
    }
    EXPECT_EQ(esperados, QDir().entryList(QDir::Files | QDir::Hidden, QDir::Name))
        << "ni salidas nuevas ni temporales";
    const QByteArray resumen = lote.Resumen.Texto();
    EXPECT_TRUE(resumen.startsWith("Direcciones leídas: ")) << resumen.toStdString();
    EXPECT_TRUE(resumen.endsWith(", conservadas: 0, removidas: 0\n")) << resumen.toStdString();
    EXPECT_TRUE(lote.Progreso.Texto().endsWith(
        "cartero-limpiar: interrumpido; «Nuevo_muchas.txt» y «Removido_muchas.txt» quedan como "
        "estaban\n"));
  }
}

// Once the new kept-address file is in place a failure cannot take it back;
// the batch mode used to say that both files were as they had been.
TEST_F(LoteEnDirectorio, FalloConLaListaNuevaEnSuSitioLoDice) {
  using Operacion = SistemaArchivosConFallos::Operacion;
  struct Caso {
    const char* nombre;
    SistemaArchivosConFallos::Fallo fallo;
    const char* descripcion;
    const char* dicho;
  };
  const Caso casos[] = {
      {"el renombrado falla",
       {Operacion::Renombrar, EIO, 1, "Nuevo_"},
       "No se puede reemplazar «Nuevo_lista de correo.txt»: error de E/S en el dispositivo",
       "«Nuevo_lista de correo.txt» y «Removido_lista de correo.txt» quedan como estaban"},
      {"E/S al sincronizar la carpeta tras el reemplazo",
       {Operacion::SincronizarCarpeta, EIO, 2, "", false},
       "No se puede reemplazar «Nuevo_lista de correo.txt»: error de E/S en el dispositivo",
       "«Nuevo_lista de correo.txt» ya tiene las direcciones de esta pasada; volver a pasar da lo "
       "mismo que una pasada sin fallos"},
      {"el diario no se borra",
       {Operacion::Borrar, EIO, 1, ".diario"},
       "No se puede borrar «Removido_lista de correo.txt.diario»: error de E/S en el dispositivo",
       "«Nuevo_lista de correo.txt» ya tiene las direcciones de esta pasada; volver a pasar da lo "
       "mismo que una pasada sin fallos"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    for (const char* nombre : {"Nuevo_lista de correo.txt", "Removido_lista de correo.txt",
                               "Removido_lista de correo.txt.diario"}) {
      QFile::remove(QString::fromUtf8(nombre));
    }
    EscribirArchivo(QStringLiteral("Nuevo_lista de correo.txt"), "viejo\r\n");
    SistemaArchivosConFallos sistema;
    sistema.Fallos = {caso.fallo};
    DiscoReal disco(sistema);
    ArchivosSecuenciales archivos(disco);
    AvisosGrabados avisos;
    Memoria progreso;
    Memoria resumen;
    SalidaLote salida;
    salida.Progreso = progreso.Flujo();
    salida.Resumen = resumen.Flujo();
    EXPECT_EQ(kSalidaFallo,
              EjecutarLote(QStringLiteral("sol.csv"), QStringLiteral("lista de correo.txt"),
                           archivos, avisos, salida));
    EXPECT_EQ("cartero-limpiar: " + QByteArray(caso.descripcion) +
                  "\ncartero-limpiar: " + QByteArray(caso.dicho) + "\n",
              progreso.Texto());
    EXPECT_EQ(QByteArray("Direcciones leídas: 3, conservadas: 0, removidas: 0\n"), resumen.Texto());
    const bool enSuSitio = QByteArray(caso.dicho).contains("ya tiene");
    EXPECT_EQ(QByteArray(enSuSitio ? "a@x\r\nc@x\r\n" : "viejo\r\n"),
              LeerArchivo(QStringLiteral("Nuevo_lista de correo.txt")));
  }
}

// A pass killed at any of its durable steps (as SIGKILL, the out-of-memory
// killer or a power cut would), then run again, leaves what one completed
// pass leaves: the kept addresses anew, each removed one once after what
// was there. Killed after its last step, it is that completed pass.
TEST_F(LoteEnDirectorio, MatadoEnCadaPasoYVueltoACorrerEsComoUnPaseCompleto) {
  QByteArray direcciones;
  QByteArray solicitudes;
  // Long addresses: few of them fill more than a buffer.
  const QByteArray dominio = "@" + QByteArray(40, 'e') + ".com";
  for (int i = 0; i < 10000; ++i) {
    direcciones += "dir" + QByteArray::number(i) + dominio + "\r\n";
    if (i % 2 == 0) {
      solicitudes += "baja,1,web,DIR" + QByteArray::number(i) + dominio.toUpper() +
                     ",5,6,7,8,9,10,11,12,13,14,15,16,17,18,19\r\n";
    }
  }
  EscribirArchivo(QStringLiteral("lista.txt"), direcciones);
  EscribirArchivo(QStringLiteral("pedidos.csv"), solicitudes);
  const std::vector<const char*> argumentos = {"--lote", "pedidos.csv", "lista.txt"};
  const QString nuevo = QStringLiteral("Nuevo_lista.txt");
  const QString removido = QStringLiteral("Removido_lista.txt");
  const QString diario = QStringLiteral("Removido_lista.txt.diario");
  const QByteArray previo = "previo\r\n";
  auto empezar = [&] {
    EscribirArchivo(nuevo, "viejo\r\n");
    EscribirArchivo(removido, previo);
  };
  empezar();
  ASSERT_EQ(0, CorrerPrograma(dir_.path(), argumentos, ""));
  const QByteArray nuevoLimpio = LeerArchivo(nuevo);
  const QByteArray removidoLimpio = LeerArchivo(removido);
  ASSERT_EQ(5000, removidoLimpio.count('\n') - 1);
  ASSERT_GT(removidoLimpio.size(), previo.size() + 256 * 1024)
      << "más de un búfer de removidas, para matarlo a mitad del anexo";
  auto comprobarComoUnPase = [&] {
    EXPECT_EQ(nuevoLimpio, LeerArchivo(nuevo));
    EXPECT_EQ(removidoLimpio, LeerArchivo(removido)) << "cada removida una vez";
    // A file system without unnamed files would leave a hidden temporary.
    EXPECT_EQ(
        QStringList({"lista de correo.txt", "lista.txt", "Nuevo_lista.txt", "pedidos.csv",
                     "Removido_lista.txt", "sol.csv"}),
        QDir(dir_.path())
            .entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name | QDir::IgnoreCase));
  };

  // What each step has left on disk when the program dies there, which
  // shows that it died where it was told to.
  struct Paso {
    const char* nombre;
    bool nuevoEnSuSitio;
    enum { Previo, AMedias, Completo } removidas;
    bool conDiario;
  };
  const Paso pasos[] = {
      {"escribiendo", false, Paso::Previo, false},
      {"temporal-sincronizado", false, Paso::Previo, false},
      {"diario-escrito", false, Paso::Previo, true},
      {"anexando", false, Paso::AMedias, true},
      {"anexado", false, Paso::Completo, true},
      {"publicado", true, Paso::Completo, true},
      {"diario-borrado", true, Paso::Completo, false},
  };
  for (const Paso& paso : pasos) {
    SCOPED_TRACE(paso.nombre);
    empezar();
    ASSERT_TRUE(MuertoPorSigkill(CorrerPrograma(dir_.path(), argumentos, paso.nombre)));
    EXPECT_EQ(paso.nuevoEnSuSitio, LeerArchivo(nuevo) == nuevoLimpio);
    const qint64 tamano = QFileInfo(removido).size();
    switch (paso.removidas) {
      case Paso::Previo:
        EXPECT_EQ(previo.size(), tamano);
        break;
      case Paso::AMedias:
        EXPECT_GT(tamano, previo.size());
        EXPECT_LT(tamano, removidoLimpio.size());
        break;
      case Paso::Completo:
        EXPECT_EQ(removidoLimpio.size(), tamano);
        break;
    }
    EXPECT_EQ(paso.conDiario, QFileInfo::exists(diario));
    // Past its last step the pass is complete: running it again would be a
    // second pass.
    if (paso.conDiario || !paso.nuevoEnSuSitio) {
      ASSERT_EQ(0, CorrerPrograma(dir_.path(), argumentos, ""));
    }
    comprobarComoUnPase();
  }

  // Killed again while the next run takes the addition back.
  empezar();
  ASSERT_TRUE(MuertoPorSigkill(CorrerPrograma(dir_.path(), argumentos, "publicado")));
  ASSERT_TRUE(MuertoPorSigkill(CorrerPrograma(dir_.path(), argumentos, "recortado")));
  EXPECT_EQ(previo, LeerArchivo(removido)) << "recortado a lo que había";
  EXPECT_TRUE(QFileInfo::exists(diario));
  ASSERT_EQ(0, CorrerPrograma(dir_.path(), argumentos, ""));
  comprobarComoUnPase();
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
    EXPECT_EQ(kSalidaBien,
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
       "Oops!! Que paso??? : 53\n"
       "cartero-limpiar: No se puede abrir para lectura «falta.txt»: no existe\n"
       "cartero-limpiar: «Nuevo_falta.txt» y «Removido_falta.txt» quedan como estaban\n",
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

// What the batch run says about files reaches a terminal escaped (a file name
// may hold an escape sequence), and a summary that never arrived is a failed
// run, not a silent success: the pass itself is done.
TEST_F(LoteEnDirectorio, NombresEscapadosYResumenPerdido) {
  struct Caso {
    const char* nombre;
    QStringList argumentos;
    QString salida;  // where standard output goes; empty: kept
    int estado;
    QByteArray errores;  // standard error, whole
  };
  const Caso casos[] = {
      {"nombre con una secuencia de escape",
       {"--lote", "sol.csv", "no\x1b]0;titulo\x07.txt"},
       {},
       1,
       "Oops!! Que paso??? : 53\n"
       "cartero-limpiar: No se puede abrir para lectura «no\\x1b]0;titulo\\x07.txt»: no existe\n"
       "cartero-limpiar: «Nuevo_no\\x1b]0;titulo\\x07.txt» y «Removido_no\\x1b]0;titulo\\x07.txt» "
       "quedan como estaban\n"},
      {"resumen en un disco lleno",
       {"--lote", "sol.csv", "lista de correo.txt"},
       "/dev/full",
       74,
       "Cartero: Termineee!!!\n"
       "cartero-limpiar: no se puede escribir en la salida estándar: no queda espacio en el "
       "disco\n"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    QProcess proceso;
    QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
    entorno.remove(QStringLiteral("CARTERO_AVISOS"));
    proceso.setProcessEnvironment(entorno);
    proceso.setWorkingDirectory(dir_.path());
    if (!caso.salida.isEmpty()) proceso.setStandardOutputFile(caso.salida);
    proceso.start(QStringLiteral(CARTERO_LIMPIAR_BINARIO), caso.argumentos);
    ASSERT_TRUE(proceso.waitForFinished(30000));
    EXPECT_EQ(QProcess::NormalExit, proceso.exitStatus());
    EXPECT_EQ(caso.estado, proceso.exitCode());
    EXPECT_EQ(caso.errores, proceso.readAllStandardError());
  }
  EXPECT_EQ(QByteArray("a@x\r\nc@x\r\n"), LeerArchivo(dir_.filePath("Nuevo_lista de correo.txt")))
      << "el pase se hizo aunque su resumen se perdiera";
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
