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
// ventanas"). The module's symbols are looked up in the usual order, the
// program's first: RTLD_DEEPBIND would save the SMTP module 6 M of its 40 M
// instructions, but gives the module a malloc of its own beside an
// allocator the program was started with (LD_PRELOAD), and memory then
// crosses from one to the other.
void* BuscarEnModulo(const char* archivo, const char* simbolo, const QString& descripcion,
                     QString& motivo);
