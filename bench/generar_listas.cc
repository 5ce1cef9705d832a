// Writes an address file and a removal-request file for the benchmarks:
//   generar_listas DIRECCIONES SOLICITUDES N M [SEMILLA [CODIFICACION]]
// N addresses, one per line; M request records of 19 fields whose 4th names
// an address of the list (four in five, in another letter case) or one that
// is not there. No field is quoted or padded, so that line tools that split
// on commas read the same keys as the list cleaner.
// CODIFICACION: "ascii" (the default) gives plain ASCII addresses; "1252"
// gives four in five of them an accented name, both files in Windows-1252;
// "mezcla" does the same with the requests written in UTF-8, so that the
// two files meet across encodings.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

// Names in Windows-1252 whose letters beyond ASCII are all in the Latin-1
// range, where upper case is 0x20 below lower case and UTF-8 takes two bytes.
const char* const kNombres[] = {"usuario", "jos\xe9",
                                "mar\xed"
                                "a",
                                "\xed\xf1igo",
                                "bego\xf1"
                                "a"};

std::string Direccion(std::uint64_t i, bool acentos) {
  return (acentos ? kNombres[i % 5] : "usuario") + std::to_string(i) + "@dominio" +
         std::to_string(i % 997) + ".com";
}

std::string Mayusculas(std::string texto) {
  for (char& c : texto) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0xE0 && byte != 0xF7 && byte != 0xFF) {
      c = static_cast<char>(byte - 0x20);
    } else {
      c = static_cast<char>(std::toupper(byte));
    }
  }
  return texto;
}

std::string Utf8(const std::string& ansi) {
  std::string utf8;
  for (const char c : ansi) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      utf8 += c;
    } else {
      utf8 += static_cast<char>(0xC0 | byte >> 6);
      utf8 += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return utf8;
}

bool Escribir(const char* ruta, const std::string& contenido) {
  std::FILE* archivo = std::fopen(ruta, "wb");
  if (archivo == nullptr) return false;
  const bool bien = std::fwrite(contenido.data(), 1, contenido.size(), archivo) == contenido.size();
  return std::fclose(archivo) == 0 && bien;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string codificacion = argc > 6 ? argv[6] : "ascii";
  if (argc < 5 || (codificacion != "ascii" && codificacion != "1252" && codificacion != "mezcla")) {
    std::fprintf(stderr,
                 "uso: generar_listas DIRECCIONES SOLICITUDES N M [SEMILLA "
                 "[ascii|1252|mezcla]]\n");
    return 64;
  }
  const std::uint64_t n = std::strtoull(argv[3], nullptr, 10);
  const std::uint64_t m = std::strtoull(argv[4], nullptr, 10);
  std::mt19937_64 azar(argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 1);
  const bool acentos = codificacion != "ascii";

  std::string direcciones;
  direcciones.reserve(n * 36);
  for (std::uint64_t i = 0; i < n; ++i) direcciones += Direccion(i, acentos) + "\r\n";

  std::string solicitudes;
  solicitudes.reserve(m * 160);
  for (std::uint64_t j = 0; j < m; ++j) {
    std::string direccion = azar() % 5 != 0 ? Direccion(azar() % (n == 0 ? 1 : n), acentos)
                                            : "ausente" + std::to_string(j) + "@otro.org";
    if (azar() % 2 == 0) direccion = Mayusculas(direccion);
    if (codificacion == "mezcla") direccion = Utf8(direccion);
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
