// The entries of cartero-ventanas.so, the module that holds everything that
// needs a display: the window face of the message boxes and the
// list-cleaning window. Only these two symbols leave the module.

#include <QApplication>

#include "common/avisos_ventana.h"
#include "listcleaner/frm_main.h"
#include "listcleaner/ventana_limpiador.h"

extern "C" __attribute__((visibility("default"))) Pantalla* cartero_abrir_pantalla(int* argc,
                                                                                   char** argv) {
  return AbrirPantallaVentana(argc, argv);
}

extern "C" __attribute__((visibility("default"))) int cartero_mostrar_limpiador(
    ArchivosSecuenciales* archivos, Avisos* operador) {
  // The window closes every file before it ends the program; leaving the
  // event loop then unwinds a running pass, which touches no file after it.
  FrmMain ventana({*archivos, *operador, [] { QCoreApplication::exit(0); }});
  ventana.show();
  return QApplication::exec();
}

// Both entries are looked up by name; the checks keep their types and the
// loaders' in step.
static_assert(std::is_same_v<decltype(&cartero_abrir_pantalla), AbrirPantallaFn>);
static_assert(std::is_same_v<decltype(&cartero_mostrar_limpiador), MostrarLimpiadorFn>);
