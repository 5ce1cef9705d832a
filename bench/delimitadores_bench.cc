// The delimiter scan (common/delimitadores.h) against the simpler ways of
// doing the same, on a buffer of the list cleaner's reads (256 KiB of
// addresses of ~30 bytes, CR LF ends) and of long lines:
//   delimitadores_bench [--benchmark_filter=...]
// What it shows decides which tuning stays in the scan.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "common/delimitadores.h"
#include "common/palabra_bytes.h"

namespace {

std::string Direcciones() {
  std::string texto;
  for (int i = 0; texto.size() < 256 * 1024; ++i) {
    texto += "usuario" + std::to_string(i) + "@dominio" + std::to_string(i % 997) + ".com\r\n";
  }
  return texto;
}

std::string LineasLargas() {
  std::string texto;
  while (texto.size() < 256 * 1024) texto += std::string(180, 'm') + ", y sigue\r\n";
  return texto;
}

bool EsDelimitador(char c) { return c == ',' || c == '\r' || c == '\n'; }

// A byte at a time.
const char* PorBytes(const char* p, const char* fin) {
  while (p < fin && !EsDelimitador(*p)) ++p;
  return p;
}

// Eight bytes at a time, each search on its own (the field reader's scan
// before there was one).
const char* PorPalabras(const char* p, const char* fin) {
  for (; fin - p >= 8; p += 8) {
    const std::uint64_t palabra = LeerPalabra(p);
    const std::uint64_t encontrados =
        BytesIguales(palabra, ',') | BytesIguales(palabra, '\r') | BytesIguales(palabra, '\n');
    if (encontrados != 0) return p + __builtin_ctzll(encontrados) / 8;
  }
  return PorBytes(p, fin);
}

// Walks every field of `texto` with `buscar`, as the field reader does.
template <typename Buscar>
void Recorrer(benchmark::State& estado, const std::string& texto, Buscar buscar) {
  for (auto _ : estado) {
    const char* p = texto.data();
    const char* const fin = p + texto.size();
    std::int64_t campos = 0;
    while (p < fin) {
      p = buscar(p, fin) + 1;
      ++campos;
    }
    benchmark::DoNotOptimize(campos);
  }
  estado.SetBytesProcessed(static_cast<std::int64_t>(estado.iterations() * texto.size()));
}

void CamposMascara(benchmark::State& estado, const std::string& texto) {
  for (auto _ : estado) {
    const char* p = texto.data();
    const char* const fin = p + texto.size();
    BuscadorDelimitadores buscador(fin, Corte::Campo);
    std::int64_t campos = 0;
    while (p < fin) {
      p = buscador.Siguiente(p) + 1;
      ++campos;
    }
    benchmark::DoNotOptimize(campos);
  }
  estado.SetBytesProcessed(static_cast<std::int64_t>(estado.iterations() * texto.size()));
}

void BM_Direcciones_Mascara(benchmark::State& estado) { CamposMascara(estado, Direcciones()); }
void BM_Direcciones_UnaBusquedaPorCampo(benchmark::State& estado) {
  Recorrer(estado, Direcciones(),
           [](const char* p, const char* fin) { return BuscarDelimitador(p, fin, Corte::Campo); });
}
void BM_Direcciones_Palabras(benchmark::State& estado) {
  Recorrer(estado, Direcciones(), PorPalabras);
}
void BM_Direcciones_Bytes(benchmark::State& estado) { Recorrer(estado, Direcciones(), PorBytes); }

void BM_LineasLargas_Mascara(benchmark::State& estado) {
  Recorrer(estado, LineasLargas(),
           [](const char* p, const char* fin) { return BuscarDelimitador(p, fin, Corte::Linea); });
}
void BM_LineasLargas_Bytes(benchmark::State& estado) {
  Recorrer(estado, LineasLargas(), [](const char* p, const char* fin) {
    while (p < fin && *p != '\r' && *p != '\n') ++p;
    return p;
  });
}

void BM_Contar_Rapido(benchmark::State& estado) {
  const std::string texto = Direcciones();
  for (auto _ : estado) {
    benchmark::DoNotOptimize(ContarDelimitadores(texto.data(), texto.data() + texto.size()));
  }
  estado.SetBytesProcessed(static_cast<std::int64_t>(estado.iterations() * texto.size()));
}
void BM_Contar_Bytes(benchmark::State& estado) {
  const std::string texto = Direcciones();
  for (auto _ : estado) {
    std::int64_t cuantos = 0;
    bool crAntes = false;
    for (const char c : texto) {
      if (c == ',' || c == '\r' || (c == '\n' && !crAntes)) ++cuantos;
      crAntes = c == '\r';
    }
    benchmark::DoNotOptimize(cuantos);
  }
  estado.SetBytesProcessed(static_cast<std::int64_t>(estado.iterations() * texto.size()));
}

BENCHMARK(BM_Direcciones_Mascara);
BENCHMARK(BM_Direcciones_UnaBusquedaPorCampo);
BENCHMARK(BM_Direcciones_Palabras);
BENCHMARK(BM_Direcciones_Bytes);
BENCHMARK(BM_LineasLargas_Mascara);
BENCHMARK(BM_LineasLargas_Bytes);
BENCHMARK(BM_Contar_Rapido);
BENCHMARK(BM_Contar_Bytes);

}  // namespace

BENCHMARK_MAIN();
