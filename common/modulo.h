#pragma once

#include <QString>

// Parts of the programs that pull in large libraries (the window toolkit,
// TLS) live in modules loaded at run time, so that a run that does not need
// them maps none of it. A module is looked for beside the running binary
// first (a build tree), then in the installed module folder.
//
// Loads the module `archivo` ("cartero-ventanas.so") once per name (it is
// never unloaded) and returns the address of `simbolo`, or null with `motivo`
// set to a Spanish reason that calls the module `descripcion` ("el módulo de
// ventanas"). With `propiasPrimero`, the module and the libraries it brings
// look up their symbols among themselves before the program's (RTLD_DEEPBIND):
// for a library that nothing else in the process defines, such as OpenSSL,
// that finds the same symbols and saves searching the program's thirty
// libraries for each of its thousands of relocations (6 M instructions of a
// 40 M SMTP run). Not under a sanitizer, whose runtime refuses it.
void* BuscarEnModulo(const char* archivo, const char* simbolo, const QString& descripcion,
                     QString& motivo, bool propiasPrimero = false);
