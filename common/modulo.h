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
// ventanas").
void* BuscarEnModulo(const char* archivo, const char* simbolo, const QString& descripcion,
                     QString& motivo);
