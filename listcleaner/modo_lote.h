#pragma once

#include <QString>
#include <chrono>
#include <cstdio>
#include <functional>

#include "common/archivos.h"
#include "common/avisos.h"
#include "common/codigos_salida.h"

// Where the batch mode writes: the progress (a bar redrawn in place on a
// terminal, a line every kIntervaloLineas otherwise) and the closing summary.
struct SalidaLote {
  std::FILE* Progreso = stderr;
  bool EsTerminal = false;
  std::FILE* Resumen = stdout;
  std::function<std::chrono::steady_clock::time_point()> Reloj = [] {
    return std::chrono::steady_clock::now();
  };
  // Asked whenever the pass yields; true stops it the way "Cancelar" does:
  // every file closed, both output files left as they were.
  std::function<bool()> Interrumpido = [] { return false; };
};

constexpr std::chrono::seconds kIntervaloLineas{5};

// The removal pass without a window, on the same code as "Ejecutar": the
// names are trimmed and prefixed as the window does, and the boxes go to
// `operador`. A failure is also described on the progress stream as
// "cartero-limpiar: <descripción>", followed by a line on what became of the
// two output files (as they were, or the kept-address one new when the pass
// failed after it took its place), and so is the pass's note on the two
// files' encodings (ResultadoPase::Aviso), file names and reasons escaped
// (EscaparControles). Ends with the summary "Direcciones leídas: N,
// conservadas: K, removidas: R", K and R being what was written (0 unless the
// pass completed), and returns kSalidaBien only when the pass completed and
// the summary was written (kSalidaEntradaSalida when it could not be, said on
// standard error); when `salida.Interrumpido` stops it, closes every file and
// returns kSalidaInterrumpido.
int EjecutarLote(const QString& nombreSolicitudes, const QString& nombreDirecciones,
                 ArchivosSecuenciales& archivos, Avisos& operador, const SalidaLote& salida);

// The whole program: with no argument it shows FrmMain; with
// "--lote SOLICITUDES DIRECCIONES" it runs the batch mode with the console
// face of the message box service and needs no display.
int EjecutarLimpiador(int argc, char** argv);
