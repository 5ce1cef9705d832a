// Feeds arbitrary bytes as what an SMTP server sends to the reply reader, in
// pieces whose size the first byte chooses, and once whole. Both must give
// the same replies and verdicts, and every reply must be well formed and
// within the reader's limits. A greeting found foreign before its line ends
// must break the rule on a line of its first reply.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cliente/entrega/respuesta_smtp.h"

namespace {

using Estado = LectorRespuestasSmtp::Estado;

struct Resultado {
  Estado estado;
  RespuestaSmtp respuesta;
};

void Comprobar(const RespuestaSmtp& r) {
  if (r.Codigo < 200 || r.Codigo > 599) __builtin_trap();
  if (r.Lineas.empty() || r.Lineas.size() > LectorRespuestasSmtp::kMaximoLineas) __builtin_trap();
  std::size_t bytes = 0;
  for (const std::string& linea : r.Lineas) {
    if (linea.find('\n') != std::string::npos) __builtin_trap();
    bytes += linea.size();
  }
  if (bytes > LectorRespuestasSmtp::kMaximoBytes) __builtin_trap();
  if (!r.Mejorado.empty() &&
      (r.Mejorado[0] != '0' + r.Codigo / 100 || r.Lineas.front().rfind(r.Mejorado, 0) != 0)) {
    __builtin_trap();
  }
  if (r.Texto().rfind(std::to_string(r.Codigo), 0) != 0) __builtin_trap();
}

// Takes out every reply the reader can give now, up to a final verdict.
bool Vaciar(LectorRespuestasSmtp& lector, std::vector<Resultado>& resultados) {
  for (;;) {
    Resultado r{Estado::Incompleta, {}};
    r.estado = lector.Siguiente(r.respuesta);
    if (r.estado == Estado::Incompleta) return true;
    if (r.estado == Estado::Completa) Comprobar(r.respuesta);
    resultados.push_back(r);
    if (r.estado == Estado::Desmedida) return false;
  }
}

std::vector<Resultado> Leer(std::string_view bytes, std::size_t trozo) {
  LectorRespuestasSmtp lector;
  std::vector<Resultado> resultados;
  for (std::size_t i = 0; i < bytes.size(); i += trozo) {
    lector.Agregar(bytes.substr(i, trozo));
    if (!Vaciar(lector, resultados)) break;
  }
  Vaciar(lector, resultados);
  return resultados;
}

bool Iguales(const std::vector<Resultado>& a, const std::vector<Resultado>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].estado != b[i].estado || a[i].respuesta.Codigo != b[i].respuesta.Codigo ||
        a[i].respuesta.Lineas != b[i].respuesta.Lineas ||
        a[i].respuesta.Mejorado != b[i].respuesta.Mejorado) {
      return false;
    }
  }
  return true;
}

// Whether the reader, fed in pieces of `trozo` bytes, finds the greeting
// foreign before any reply or line is complete.
bool SaludoAjeno(std::string_view bytes, std::size_t trozo) {
  LectorRespuestasSmtp lector;
  for (std::size_t i = 0; i < bytes.size(); i += trozo) {
    lector.Agregar(bytes.substr(i, trozo));
    RespuestaSmtp respuesta;
    if (lector.Siguiente(respuesta) != Estado::Incompleta) return false;
    if (lector.PrincipioAjeno()) return true;
  }
  return false;
}

// The rule itself, on one line: it does not start with a code, or it runs
// past the greeting's limit.
bool LineaAjena(std::string_view linea) {
  if (linea.size() >= LectorRespuestasSmtp::kMaximoLineaSaludo) return true;
  for (std::size_t i = 0; i < linea.size() && i < 3; ++i) {
    if (linea[i] < (i == 0 ? '2' : '0') || linea[i] > (i == 0 ? '5' : '9')) return true;
  }
  return false;
}

// Whether a line of the first reply (its continuation lines included, and
// the line still unended) breaks the rule: the reader may judge each line of
// a greeting as it comes.
bool PrimeraRespuestaAjena(std::string_view bytes) {
  for (;;) {
    const std::size_t fin = bytes.find('\n');
    const std::string_view linea = bytes.substr(0, fin);
    if (LineaAjena(linea)) return true;
    const bool ultima = linea.size() < 4 || linea[3] != '-';
    if (fin == std::string_view::npos || ultima) return false;
    bytes.remove_prefix(fin + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t tamano) {
  if (tamano < 1) return 0;
  const std::size_t trozo = 1 + datos[0] % 32;
  const std::string_view bytes(reinterpret_cast<const char*>(datos) + 1, tamano - 1);
  if (!Iguales(Leer(bytes, trozo), Leer(bytes, bytes.size() + 1))) __builtin_trap();
  if (SaludoAjeno(bytes, trozo) && !PrimeraRespuestaAjena(bytes)) __builtin_trap();
  return 0;
}
