#pragma once

#include <QString>
#include <memory>

#include "common/avisos.h"

// The window side of the programs lives in a module loaded at run time,
// cartero-ventanas.so, so that a run without a display maps no GUI library
// and a server needs no window toolkit installed. The module is looked for
// beside the running binary first (a build tree), then in the installed
// module folder.
inline constexpr char kModuloVentanas[] = "cartero-ventanas.so";

// An open display: the module's QApplication and the window face of the
// message boxes (QMessageBox, the override cursor). Made by the module,
// destroyed through this interface; the module stays loaded until the
// program ends.
class Pantalla {
 public:
  virtual ~Pantalla() = default;
  virtual Avisos& avisos() = 0;
};

// The module's entry that opens a display. Returns null when no display can
// be opened: the platforms that the environment names are tried and Qt's
// complaints are kept quiet, so nothing aborts and nothing is printed.
// `argc` and `argv` must outlive the display, as QApplication wants.
using AbrirPantallaFn = Pantalla* (*)(int* argc, char** argv);
inline constexpr char kSimboloAbrirPantalla[] = "cartero_abrir_pantalla";

// Loads the module once (it is never unloaded) and returns the address of
// `simbolo`, or null with `motivo` set to a Spanish reason.
void* BuscarEnModuloVentanas(const char* simbolo, QString& motivo);

// Opens a display through the module. Null, with `motivo` set, when the
// module is not installed or no display could be opened.
std::unique_ptr<Pantalla> AbrirPantalla(int& argc, char** argv, QString& motivo);
