// Feeds arbitrary bytes, read as the lines of a successful EHLO reply, to
// the extension list parser. The list must come out well formed whatever
// the server wrote: mechanism names upper case, non-empty, without spaces
// and each once; no limit without SIZE; and the parser must judge each line
// alone, so that the reply read in any order of lines gives the same set.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cliente/entrega/extensiones_smtp.h"

namespace {

void Comprobar(const ExtensionesSmtp& e) {
  if (!e.Ehlo) __builtin_trap();
  if (!e.Size && e.LimiteSize != 0) __builtin_trap();
  for (std::size_t i = 0; i < e.Mecanismos.size(); ++i) {
    const std::string& m = e.Mecanismos[i];
    if (m.empty()) __builtin_trap();
    for (const char c : m) {
      if (c == ' ' || std::islower(static_cast<unsigned char>(c))) __builtin_trap();
    }
    if (std::find(e.Mecanismos.begin() + static_cast<std::ptrdiff_t>(i) + 1, e.Mecanismos.end(),
                  m) != e.Mecanismos.end()) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t tamano) {
  std::string_view bytes(reinterpret_cast<const char*>(datos), tamano);
  RespuestaSmtp respuesta;
  respuesta.Codigo = 250;
  respuesta.Lineas.emplace_back("smtp.example.org");
  for (;;) {
    const std::size_t fin = bytes.find('\n');
    respuesta.Lineas.emplace_back(bytes.substr(0, fin));
    if (fin == std::string_view::npos) break;
    bytes.remove_prefix(fin + 1);
  }
  const ExtensionesSmtp e = LeerExtensiones(respuesta);
  Comprobar(e);
  // The lines backwards: the same flags and the same mechanisms, though in
  // another order; SIZE may differ only when it appears more than once.
  std::reverse(respuesta.Lineas.begin() + 1, respuesta.Lineas.end());
  const ExtensionesSmtp r = LeerExtensiones(respuesta);
  Comprobar(r);
  if (e.StartTls != r.StartTls || e.Pipelining != r.Pipelining || e.Size != r.Size) {
    __builtin_trap();
  }
  std::vector<std::string> a = e.Mecanismos;
  std::vector<std::string> b = r.Mecanismos;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  if (a != b) __builtin_trap();
  return 0;
}
