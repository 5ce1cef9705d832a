// Runs the list cleaner's batch mode beside other ways of doing the same
// anti-join on the same generated files, whole processes each, and prints
// the median, fastest and slowest wall time, the ratio to the batch mode, the
// CPU time (user and system) of the median run and the peak resident memory
// of each. The batch mode's wall time includes its fsyncs.
//   comparar_limpiador [REPETICIONES [TAMAÑO]]
// TAMAÑO picks one of the sizes by name ("1M x 100k"); all of them otherwise.
// The "Windows-1252" size gives most addresses an accent, both files in that
// encoding; "mezcla" writes the same requests in UTF-8, so that the pass
// compares across encodings: set beside the other two, it shows what that
// costs.
// CARTERO_LIMPIAR in the environment names another cartero-limpiar to measure
// (an older build, for before-and-after figures).
// Needs cat, cut, grep, mawk and gawk (scripts/instalar-dependencias.sh --bench).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Medida {
  double Segundos;
  double Cpu;  // user and system, seconds
  long MaximoKb;
  int Estado;
};

Medida Medir(const std::vector<std::string>& orden, const std::filesystem::path& dir) {
  // A child would write out whatever the parent still holds in its buffer.
  std::fflush(stdout);
  const auto inicio = std::chrono::steady_clock::now();
  const pid_t hijo = fork();
  if (hijo == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::vector<char*> argumentos;
    for (const std::string& a : orden) argumentos.push_back(const_cast<char*>(a.c_str()));
    argumentos.push_back(nullptr);
    // The batch mode's progress and the tools' output are not what is measured.
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    execvp(argumentos[0], argumentos.data());
    _exit(127);
  }
  int estado = 0;
  rusage uso{};
  wait4(hijo, &estado, 0, &uso);
  const double segundos =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
  const auto aSegundos = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return {segundos, aSegundos(uso.ru_utime) + aSegundos(uso.ru_stime), uso.ru_maxrss,
          WIFEXITED(estado) ? WEXITSTATUS(estado) : -1};
}

constexpr double kTiempoMaximo = 30;

struct Herramienta {
  const char* Nombre;
  std::vector<std::string> Orden;
};

const char kAwk[] =
    "NR == FNR { k = tolower($4); gsub(/^ +| +$/, \"\", k); pedidas[k] = 1; next }"
    "{ k = tolower($0); sub(/\\r$/, \"\", k); gsub(/^ +| +$/, \"\", k);"
    "  if (k in pedidas) print > \"Removido_awk\"; else print > \"Nuevo_awk\" }";

}  // namespace

int main(int argc, char** argv) {
  const int repeticiones = argc > 1 ? std::atoi(argv[1]) : 5;
  const std::string soloTamano = argc > 2 ? argv[2] : "";
  const char* otroLimpiar = std::getenv("CARTERO_LIMPIAR");
  const std::string limpiar = otroLimpiar != nullptr ? otroLimpiar : CARTERO_LIMPIAR;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("cartero-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);

  struct Tamano {
    const char* Nombre;
    long Direcciones;
    long Solicitudes;
    const char* Codificacion = "ascii";  // as generar_listas takes it
  };
  const Tamano tamanos[] = {{"10k x 1k", 10000, 1000},
                            {"100k x 10k", 100000, 10000},
                            {"1M x 100k", 1000000, 100000},
                            {"1M x 100k Windows-1252", 1000000, 100000, "1252"},
                            {"1M x 100k mezcla", 1000000, 100000, "mezcla"},
                            {"1M x 1k", 1000000, 1000}};
  const std::vector<Herramienta> herramientas = {
      {"cat de ambos", {"sh", "-c", "cat sol.csv dir.txt > /dev/null"}},
      {"cartero-limpiar --lote", {limpiar, "--lote", "sol.csv", "dir.txt"}},
      {"ventana (offscreen)", {CARTERO_VENTANA, "sol.csv", "dir.txt"}},
      {"mawk hash", {"mawk", "-F,", kAwk, "sol.csv", "dir.txt"}},
      {"gawk hash", {"gawk", "-F,", kAwk, "sol.csv", "dir.txt"}},
      {"cut | grep -vixFf",
       // In a UTF-8 locale grep -i -F with thousands of words takes minutes.
       {"sh", "-c",
        "cut -d, -f4 sol.csv | tr -d '\\r' > claves && tr -d '\\r' < dir.txt | "
        "LC_ALL=C grep -vixFf claves > Nuevo_grep"}},
  };

  std::printf("%d repeticiones por herramienta; medianas de procesos enteros\n", repeticiones);
  for (const Tamano& tamano : tamanos) {
    if (!soloTamano.empty() && soloTamano != tamano.Nombre) continue;
    const Medida generada =
        Medir({CARTERO_GENERAR, "dir.txt", "sol.csv", std::to_string(tamano.Direcciones),
               std::to_string(tamano.Solicitudes), "1", tamano.Codificacion},
              dir);
    if (generada.Estado != 0) return 1;
    std::printf("\n%s (direcciones %.1f MB, solicitudes %.1f MB)\n", tamano.Nombre,
                std::filesystem::file_size(dir / "dir.txt") / 1e6,
                std::filesystem::file_size(dir / "sol.csv") / 1e6);
    std::printf("  %-24s %9s %9s %9s %8s %9s %10s\n", "herramienta", "mediana", "min", "max",
                "xlimpiar", "CPU", "RSS máx");
    double referencia = 0;
    for (const Herramienta& herramienta : herramientas) {
      std::vector<std::pair<double, double>> tiempos;  // wall, CPU
      std::vector<long> memorias;
      for (int r = 0; r < repeticiones; ++r) {
        std::filesystem::remove(dir / "Removido_dir.txt");
        const Medida medida = Medir(herramienta.Orden, dir);
        if (medida.Estado != 0 && medida.Estado != 1) {
          std::printf("  %-24s falló (%d)\n", herramienta.Nombre, medida.Estado);
          break;
        }
        tiempos.emplace_back(medida.Segundos, medida.Cpu);
        memorias.push_back(medida.MaximoKb);
        if (medida.Segundos > kTiempoMaximo) break;  // one run of a slow tool tells enough
      }
      if (tiempos.empty()) continue;
      std::sort(tiempos.begin(), tiempos.end());
      std::sort(memorias.begin(), memorias.end());
      const double mediana = tiempos[tiempos.size() / 2].first;
      if (referencia == 0 && herramienta.Orden[0] == limpiar) {
        referencia = mediana;
      }
      std::printf(
          "  %-24s %8.3fs %8.3fs %8.3fs %8s %8.3fs %7.1f MB\n", herramienta.Nombre, mediana,
          tiempos.front().first, tiempos.back().first,
          referencia > 0 ? (std::to_string(mediana / referencia).substr(0, 5) + "x").c_str() : "-",
          tiempos[tiempos.size() / 2].second, memorias[memorias.size() / 2] / 1024.0);
    }
  }
  std::filesystem::remove_all(dir);
  return 0;
}
