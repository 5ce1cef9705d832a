#pragma once

#include "common/archivos.h"
#include "common/avisos.h"

// The window module's entry that shows FrmMain on an open display and runs
// its event loop until the window ends the program; returns the exit status.
// The boxes of the pass go to `operador`.
using MostrarLimpiadorFn = int (*)(ArchivosSecuenciales* archivos, Avisos* operador);
inline constexpr char kSimboloMostrarLimpiador[] = "cartero_mostrar_limpiador";
