#include "listcleaner/modo_lote.h"

#include <signal.h>
#include <unistd.h>

#include <QByteArray>
#include <csignal>
#include <memory>

#include "common/disco.h"
#include "common/error.h"
#include "common/linea_visible.h"
#include "common/opciones_programa.h"
#include "common/pantalla.h"
#include "common/texto.h"
#include "listcleaner/pase_remocion.h"
#include "listcleaner/ventana_limpiador.h"

namespace {

// Set by SIGINT and SIGTERM in the batch mode: a signal handler can only
// leave a flag behind.
volatile std::sig_atomic_t senalRecibida = 0;

constexpr std::chrono::milliseconds kIntervaloBarra{100};
constexpr int kAnchoBarra = 30;
const char kUso[] =
    "Uso: cartero-limpiar                            muestra la ventana\n"
    "     cartero-limpiar --lote SOLICITUDES DIRECCIONES\n"
    "                                                separa las direcciones sin ventana\n";

// The failure that comes once the new kept-address file is in place.
const QString kYaNuevo = QStringLiteral(
    "«%1» ya tiene las direcciones de esta pasada; volver a pasar da lo mismo que una pasada sin "
    "fallos");

const QString kAyuda =
    QString::fromUtf8(kUso) +
    QStringLiteral(
        "     cartero-limpiar --help | --version\n"
        "Escribe en Nuevo_DIRECCIONES las direcciones que se conservan y añade a\n"
        "Removido_DIRECCIONES las que pidieron la baja en SOLICITUDES.\n"
        "Más información: man cartero-limpiar\n");

// The progress, which holds nothing from outside: its terminal controls are
// meant.
void Escribir(std::FILE* destino, const QString& texto) {
  // Flushed on each call because the bar is a line without an end, which a buffered stream could
  // hold back.
  const QByteArray bytes = texto.toLocal8Bit();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), destino);
  std::fflush(destino);
}

// A line of the run's own that may name files or say what the system said:
// a file name can hold an escape sequence that a terminal would obey.
void Avisar(std::FILE* destino, const QString& linea) {
  EscribirLinea(destino, QStringLiteral("cartero-limpiar: ") + linea);
}

// Progress on a terminal redraws one line in place; anywhere else (a log, a
// pipe) it adds a line now and then, so that the log stays readable.
class Avance {
 public:
  // The clock starts here, so a pass shorter than one interval prints no progress at all.
  explicit Avance(const SalidaLote& salida) : salida_(salida), ultimo_(salida.Reloj()) {}

  void Mostrar(const ProgresoPase& progreso) {
    const auto ahora = salida_.Reloj();
    const auto intervalo =
        salida_.EsTerminal ? std::chrono::milliseconds(kIntervaloBarra) : kIntervaloLineas;
    // The pass yields more often than this, about every 30 ms, so most calls on a terminal end
    // here.
    if (ahora - ultimo_ < intervalo) return;
    ultimo_ = ahora;
    const QString linea = Linea(progreso);
    if (salida_.EsTerminal) {
      // Back to the first column, then erase to the end of the line, so that a shorter text leaves
      // no tail of the longer one before it.
      Escribir(salida_.Progreso, QStringLiteral("\r\033[K") + linea);
      dibujada_ = true;
    } else {
      Escribir(salida_.Progreso, QStringLiteral("cartero-limpiar: ") + linea + u'\n');
    }
  }

  void Terminar() {
    // Moves off the unfinished bar line; without it the next message would be glued to the bar.
    if (dibujada_) Escribir(salida_.Progreso, QStringLiteral("\n"));
  }

 private:
  QString Linea(const ProgresoPase& progreso) const {
    switch (progreso.Etapa) {
      case ProgresoPase::Fase::Contando:
        return QStringLiteral("contando direcciones: %1").arg(progreso.Total);
      case ProgresoPase::Fase::Cargando:
        return QStringLiteral("leyendo las solicitudes");
      case ProgresoPase::Fase::Separando:
        break;
    }
    // Multiplied before dividing, as 30 / 120 would give 0: 100 * 30 / 120 is 25. An empty address
    // file counts as 100%, which also avoids dividing by zero.
    const int porcentaje =
        progreso.Total > 0 ? static_cast<int>(100 * progreso.Procesados / progreso.Total) : 100;
    const QString cifras = QStringLiteral("%1% (%2 direcciones, %3 removidas)")
                               .arg(porcentaje)
                               .arg(TextoMuestra(progreso))
                               .arg(progreso.Removidos);
    if (!salida_.EsTerminal) return cifras;
    // Rounded down: 25% of 30 cells is 7 '#' followed by 23 '.'.
    const int llenas = porcentaje * kAnchoBarra / 100;
    return u'[' + QString(llenas, u'#') + QString(kAnchoBarra - llenas, u'.') +
           QStringLiteral("] ") + cifras;
  }

  const SalidaLote& salida_;
  std::chrono::steady_clock::time_point ultimo_;
  bool dibujada_ = false;
};

int MostrarVentana(int argc, char** argv) {
  // Qt would abort without a word a user could act on.
  QString motivo;
  std::unique_ptr<Pantalla> pantalla = AbrirPantalla(argc, argv, motivo);
  auto mostrar = pantalla ? reinterpret_cast<MostrarLimpiadorFn>(
                                BuscarEnModuloVentanas(kSimboloMostrarLimpiador, motivo))
                          : nullptr;
  if (mostrar == nullptr) {
    Avisar(stderr, QStringLiteral("no hay pantalla donde mostrar la ventana: %1").arg(motivo));
    std::fputs(kUso, stderr);
    return kSalidaNoDisponible;
  }
  AvisosConsola consola;
  Avisos& avisos = UsarAvisosVentana() ? pantalla->avisos() : consola;
  DiscoReal disco;
  ArchivosSecuenciales archivos(disco);
  return mostrar(&archivos, &avisos);
}

}  // namespace

int EjecutarLote(const QString& nombreSolicitudes, const QString& nombreDirecciones,
                 ArchivosSecuenciales& archivos, Avisos& operador, const SalidaLote& salida) {
  Avance avance(salida);
  EntornoPase entorno{archivos, operador,
                      [&](const ProgresoPase& progreso) {
                        if (salida.Interrumpido()) return false;
                        avance.Mostrar(progreso);
                        return true;
                      },
                      salida.Reloj};
  const ResultadoPase resultado = EjecutarPase(nombreSolicitudes, nombreDirecciones, entorno);
  avance.Terminar();
  if (!resultado.Aviso.isEmpty()) {
    Avisar(salida.Progreso, resultado.Aviso);
  }
  const QString nuevo = kPrefijoConservadas + Recortar(nombreDirecciones);
  const QString removido = kPrefijoRemovidas + Recortar(nombreDirecciones);
  const QString sinCambios = QStringLiteral("«%1» y «%2» quedan como estaban").arg(nuevo, removido);
  switch (resultado.Estado) {
    case ResultadoPase::Final::Completado:
      break;
    case ResultadoPase::Final::Fallido:
      Avisar(salida.Progreso, resultado.DescripcionError);
      Avisar(salida.Progreso, resultado.ConservadasEnSuSitio ? kYaNuevo.arg(nuevo) : sinCambios);
      break;
    case ResultadoPase::Final::Cancelado:
      // As "Cancelar" does: every file closed, which drops this pass's
      // outputs before they reach the disk.
      try {
        archivos.CerrarTodos();
      } catch (const ErrorEjecucion& error) {
        operador.Mostrar(QString::number(error.Numero()), kTituloFallo, Avisos::Icono::Critico);
      }
      Avisar(salida.Progreso, QStringLiteral("interrumpido; %1").arg(sinCambios));
      break;
  }
  // A summary that never arrived makes a finished pass a failed run.
  SalidaEstandar resumen(QStringLiteral("cartero-limpiar"), salida.Resumen);
  resumen.Escribir(QStringLiteral("Direcciones leídas: %1, conservadas: %2, removidas: %3")
                       .arg(resultado.Leidas)
                       .arg(resultado.Conservadas)
                       .arg(resultado.Removidas));
  switch (resultado.Estado) {
    case ResultadoPase::Final::Completado:
      return resumen.Estado(kSalidaBien);
    case ResultadoPase::Final::Fallido:
      return resumen.Estado(kSalidaFallo);
    case ResultadoPase::Final::Cancelado:
      break;
  }
  return resumen.Estado(kSalidaInterrumpido);
}

int EjecutarLimpiador(int argc, char** argv) {
  // Comes before the argument count, which would reject a lone --help as misuse.
  if (const auto estado = AtenderOpcionGeneral(argc, argv, "cartero-limpiar", kAyuda)) {
    return *estado;
  }
  if (argc == 1) return MostrarVentana(argc, argv);
  // QByteArray compares the text; two char pointers would compare addresses.
  if (argc != 4 || QByteArray(argv[1]) != "--lote") {
    std::fputs(kUso, stderr);
    return kSalidaUso;
  }
  AvisosConsola avisos;
  DiscoReal disco;
  ArchivosSecuenciales archivos(disco);
  SalidaLote salida;
  // Tests stderr because that is where Progreso points by default; redirecting stdout alone keeps
  // the bar.
  salida.EsTerminal = ::isatty(STDERR_FILENO) != 0;
  // The handlers only raise a flag; the pass looks at it when it yields.
  struct sigaction accion {};
  accion.sa_handler = [](int) { senalRecibida = 1; };
  sigemptyset(&accion.sa_mask);
  ::sigaction(SIGINT, &accion, nullptr);
  ::sigaction(SIGTERM, &accion, nullptr);
  // Read only when the pass yields, so a signal that arrives after the last yield no longer stops
  // it.
  salida.Interrumpido = [] { return senalRecibida != 0; };
  return EjecutarLote(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), archivos,
                      avisos, salida);
}
