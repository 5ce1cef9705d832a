/*
 * Passes the command line unchanged to EjecutarLimpiador, whose result becomes the exit status.
 */
#include "listcleaner/modo_lote.h"

int main(int argc, char** argv) { return EjecutarLimpiador(argc, argv); }
