// Runs a command several times and prints the minimum, average and maximum
// of its wall time, CPU time (user + system), peak resident memory and minor
// page faults, as wait4() reports them for the whole process.
//
//   medir VECES ETIQUETA -- ORDEN [ARGUMENTOS...]
//
// With MEDIR_ENTRADA set, the command reads that file on its standard input
// (so that no shell stands between the measure and the command).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Medida {
  double Pared, Cpu, RssMb, Fallos;
};

void Resumir(const char* que, const std::vector<double>& valores, const char* unidad) {
  const double minimo = *std::min_element(valores.begin(), valores.end());
  const double maximo = *std::max_element(valores.begin(), valores.end());
  double suma = 0;
  for (double v : valores) suma += v;
  std::printf("  %-6s min %9.4f  media %9.4f  max %9.4f %s\n", que, minimo,
              suma / static_cast<double>(valores.size()), maximo, unidad);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || std::strcmp(argv[3], "--") != 0) {
    std::fprintf(stderr, "uso: medir VECES ETIQUETA -- ORDEN [ARGUMENTOS...]\n");
    return 64;
  }
  const int veces = std::atoi(argv[1]);
  std::vector<Medida> medidas;
  for (int i = 0; i < veces; ++i) {
    const auto inicio = std::chrono::steady_clock::now();
    const pid_t hijo = ::fork();
    if (hijo == 0) {
      if (const char* entrada = std::getenv("MEDIR_ENTRADA")) {
        const int fd = ::open(entrada, O_RDONLY);
        if (fd < 0 || ::dup2(fd, 0) < 0) std::_Exit(126);
      }
      ::execvp(argv[4], argv + 4);
      std::_Exit(127);
    }
    int estado = 0;
    rusage uso{};
    ::wait4(hijo, &estado, 0, &uso);
    const double pared =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    if (!WIFEXITED(estado) || WEXITSTATUS(estado) != 0) {
      std::fprintf(stderr, "medir: «%s» falló (estado %d)\n", argv[2], estado);
      return 1;
    }
    const double cpu = static_cast<double>(uso.ru_utime.tv_sec + uso.ru_stime.tv_sec) +
                       static_cast<double>(uso.ru_utime.tv_usec + uso.ru_stime.tv_usec) / 1e6;
    medidas.push_back({pared, cpu, static_cast<double>(uso.ru_maxrss) / 1024.0,
                       static_cast<double>(uso.ru_minflt)});
  }
  std::vector<double> pared, cpu, rss, fallos;
  for (const Medida& m : medidas) {
    pared.push_back(m.Pared);
    cpu.push_back(m.Cpu);
    rss.push_back(m.RssMb);
    fallos.push_back(m.Fallos);
  }
  std::printf("%s (%d veces)\n", argv[2], veces);
  Resumir("pared", pared, "s");
  Resumir("cpu", cpu, "s");
  Resumir("rss", rss, "MiB");
  // Minor faults: pages the process touched for the first time, each one a
  // trip into the kernel that the CPU time above includes.
  Resumir("fallos", fallos, "menores");
  return 0;
}
