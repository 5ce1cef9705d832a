/*
 * Hands the process arguments to EjecutarCartero and returns its exit status.
 */
#include "startup/inicio.h"

int main(int argc, char** argv) { return EjecutarCartero(argc, argv); }
