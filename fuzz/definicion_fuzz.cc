// Feeds arbitrary bytes as a definition file through the in-memory disk: the
// reader must either fill a record or raise a run-time error, never crash.
#include <cstddef>
#include <cstdint>

#include "common/error.h"
#include "startup/definicion_mensaje.h"
#include "tests/support/disco_memoria.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t tamano) {
  DiscoMemoria disco;
  disco.TrozoLectura = 1 + static_cast<qsizetype>(tamano % 13);
  disco.Archivos["def"] =
      QByteArray(reinterpret_cast<const char*>(datos), static_cast<qsizetype>(tamano));
  ArchivosSecuenciales archivos(disco);
  try {
    const Codificacion codificaciones[] = {Codificacion::Automatica, Codificacion::Utf8,
                                           Codificacion::Windows1252};
    const DefinicionMensaje definicion =
        LeerDefinicion(archivos, "def", codificaciones[tamano % 3]);
    // Every entry came from one setting line, so none can hold a line end.
    for (const QString& archivo : definicion.Archivos) {
      if (archivo.contains(u'\r') || archivo.contains(u'\n')) __builtin_trap();
    }
    if (definicion.Asunto.contains(u'\r') || definicion.Asunto.contains(u'\n')) __builtin_trap();
  } catch (const ErrorEjecucion&) {
  }
  if (archivos.SiguienteLibre() != 1) __builtin_trap();
  return 0;
}
