#pragma once

#include <QString>

// What `cartero --help` prints.
extern const QString kUsoCartero;

// The whole program: profile, marker, message boxes, files and mail component
// of a real run. The command line is the arguments joined by single spaces.
// Alone, "--help"/"-h" and "--version"/"-V" print the usage or the version
// (AtenderOpcionGeneral); "--comprobar [perfil]" runs ComprobarConfiguracion
// with its lines on standard output.
int EjecutarCartero(int argc, char** argv);
