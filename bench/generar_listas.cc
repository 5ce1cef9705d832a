// Writes an address file and a removal-request file for the benchmarks:
//   generar_listas DIRECCIONES SOLICITUDES N M [SEMILLA]
// N addresses, one per line; M request records of 19 fields whose 4th names
// an address of the list (four in five, in another letter case) or one that
// is not there. No field is quoted or padded, so that line tools that split
// on commas read the same keys as the list cleaner.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

std::string Direccion(std::uint64_t i) {
  return "usuario" + std::to_string(i) + "@dominio" + std::to_string(i % 997) + ".com";
}

bool Escribir(const char* ruta, const std::string& contenido) {
  std::FILE* archivo = std::fopen(ruta, "wb");
  if (archivo == nullptr) return false;
  const bool bien = std::fwrite(contenido.data(), 1, contenido.size(), archivo) == contenido.size();
  return std::fclose(archivo) == 0 && bien;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "uso: generar_listas DIRECCIONES SOLICITUDES N M [SEMILLA]\n");
    return 64;
  }
  const std::uint64_t n = std::strtoull(argv[3], nullptr, 10);
  const std::uint64_t m = std::strtoull(argv[4], nullptr, 10);
  std::mt19937_64 azar(argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 1);

  std::string direcciones;
  direcciones.reserve(n * 36);
  for (std::uint64_t i = 0; i < n; ++i) direcciones += Direccion(i) + "\r\n";

  std::string solicitudes;
  solicitudes.reserve(m * 160);
  for (std::uint64_t j = 0; j < m; ++j) {
    std::string direccion = azar() % 5 != 0 ? Direccion(azar() % (n == 0 ? 1 : n))
                                            : "ausente" + std::to_string(j) + "@otro.org";
    if (azar() % 2 == 0) {
      for (char& c : direccion) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    solicitudes += "baja," + std::to_string(20240101 + j % 28) + ",formulario web," + direccion +
                   ",Nombre,Apellido,Calle Mayor " + std::to_string(j % 200) +
                   ",Madrid,Madrid,28013,ES,web,sin motivo,,," + std::to_string(j) + ",0,1,fin\r\n";
  }
  if (!Escribir(argv[1], direcciones) || !Escribir(argv[2], solicitudes)) {
    std::perror("generar_listas");
    return 74;
  }
  return 0;
}
