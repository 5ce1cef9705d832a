#include "startup/cartero.h"

int main(int argc, char** argv) { return EjecutarCartero(argc, argv); }
