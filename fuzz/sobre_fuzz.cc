// Feeds arbitrary bytes to the queue's envelope reader. It must answer every
// input with exactly one of an envelope or a description of why there is
// none; and an envelope it reads, written again and read back, must come out
// as it was written: the stored form is stable after one pass, so that a
// history rewritten on every attempt never drifts.
#include <cstddef>
#include <cstdint>

#include "cliente/cola/lectura_sobre.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t tamano) {
  const QByteArray texto(reinterpret_cast<const char*>(datos), static_cast<qsizetype>(tamano));
  const LecturaSobre lectura = LeerSobreDescrito(texto);
  if (lectura.Sobre.has_value() == !lectura.Problema.isEmpty()) __builtin_trap();
  if (LeerSobre(texto) != lectura.Sobre) __builtin_trap();
  if (!lectura.Sobre) return 0;
  const QByteArray escrito = EscribirSobre(*lectura.Sobre);
  const LecturaSobre otra = LeerSobreDescrito(escrito);
  if (!otra.Sobre) __builtin_trap();
  if (EscribirSobre(*otra.Sobre) != escrito) __builtin_trap();
  return 0;
}
