/*
 * Hands the command line to EjecutarCarteroCola and returns its exit status.
 */
#include "cola/orden_cola.h"

int main(int argc, char** argv) { return EjecutarCarteroCola(argc, argv); }
