#pragma once

#include <QString>

#include "startup/inicio.h"

// Runs Main with no handler: an error that escapes it is shown as the standard
// report of an unhandled error and ends the run (Desenlace::SinDefinicion for
// a file that cannot be opened, Desenlace::ErrorNoControlado otherwise).
int EjecutarSinManejador(const QString& lineaComandos, const QString& marcaAcceso,
                         EntornoInicio& entorno);
