#pragma once

#include <gmime/gmime.h>

#include <QtGlobal>
#include <cstddef>
#include <exception>
#include <memory>
#include <vector>

#include "cliente/mensaje/sumidero.h"

// The two GObject subclasses the MIME skeleton needs from GMime, and an owner
// for GObject references. Everything here needs g_mime_init().

// Releases a GObject reference.
template <typename T>
struct LiberarGObject {
  void operator()(T* objeto) const { g_object_unref(objeto); }
};
template <typename T>
using PunteroG = std::unique_ptr<T, LiberarGObject<T>>;

// Collects GMime's small writes into whole blocks (about 1 MiB) for a sink.
// Never lets an exception reach GMime: the sink's failure is kept, reported to
// GMime as -1 and rethrown by Comprobar.
class EscrituraSumidero {
 public:
  explicit EscrituraSumidero(Sumidero& destino);

  ssize_t Escribir(const char* datos, std::size_t cuantos);
  // Passes what is collected on; 0, or -1 after a failure of the sink.
  int Vaciar();
  // Rethrows the sink's failure, if any.
  void Comprobar() const {
    if (fallo_) std::rethrow_exception(fallo_);
  }

 private:
  bool Pasar(const char* datos, std::size_t cuantos);

  Sumidero& destino_;
  std::vector<char> bufer_;
  std::exception_ptr fallo_;
};

// A new write-only stream over `escritura`, which must outlive it. It cannot
// read, seek or tell its length; GMime needs none of those to write.
GMimeStream* NuevoFlujo(EscrituraSumidero& escritura);

// A new MIME part of type `tipo`/`subtipo` whose body is left out when it is
// written: GMime writes its headers, and the offset in the stream where the
// body goes is appended to `marcas`, which must outlive the part. Writing it
// to any stream but one from NuevoFlujo fails, as the offset would be wrong.
GMimePart* NuevoAdjunto(const char* tipo, const char* subtipo, std::vector<qsizetype>& marcas);
