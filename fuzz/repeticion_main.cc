// Runs a fuzz target over every file of the directories or files named on the
// command line, so that its seed corpus is a regression test without libFuzzer.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t tamano);

namespace {
int Ejecutar(const std::filesystem::path& ruta) {
  std::ifstream entrada(ruta, std::ios::binary);
  if (!entrada) {
    std::fprintf(stderr, "no se puede leer %s\n", ruta.c_str());
    return 1;
  }
  const std::vector<char> datos((std::istreambuf_iterator<char>(entrada)),
                                std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(datos.data()), datos.size());
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  int fallos = 0;
  int ejecutados = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path ruta(argv[i]);
    if (std::filesystem::is_directory(ruta)) {
      for (const auto& entrada : std::filesystem::directory_iterator(ruta)) {
        fallos += Ejecutar(entrada.path());
        ++ejecutados;
      }
    } else {
      fallos += Ejecutar(ruta);
      ++ejecutados;
    }
  }
  std::printf("%d entradas ejecutadas\n", ejecutados);
  return fallos == 0 && ejecutados > 0 ? 0 : 1;
}
