// The floor of bench/arranque.sh: a program that does nothing but is linked
// to Qt Core and GMime as cartero is, so that starting it pays for loading
// and relocating both libraries and their dependencies. What cartero costs
// above it is its own work; what it costs below s-nail's whole send is out
// of cartero's reach while it links both.
#include <gmime/gmime.h>

#include <QString>

int main(int argc, char**) {
  // Never true when run by the benchmark; it keeps both libraries needed, so
  // that the linker's --as-needed does not drop them.
  if (argc > 100) {
    g_mime_init();
    return static_cast<int>(QString::number(argc).size());
  }
  return 0;
}
