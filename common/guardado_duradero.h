#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <functional>

#include "common/descriptor.h"
#include "common/sistema_archivos.h"

// Putting a file (or a folder) in place so that after a crash or a power cut
// it is there whole or not at all, and the caller is told the truth about
// which: a temporary name, the bytes, fsync of the file, rename (or link) to
// the final name, fsync of the folder. Every step's result is kept; a step
// that fails takes back what the steps before it made visible, so that a
// caller who hears "failed" is the only one who acts on it.

// The durable steps, in the order they are taken.
enum class PasoGuardado {
  Crear,               // the temporary, exclusively
  Escribir,            // its bytes
  SincronizarArchivo,  // fsync of the file
  Cerrar,
  Publicar,            // rename or link to the final name
  SincronizarCarpeta,  // fsync of the folder (or folders) whose names changed
};

// "crear", "escribir"...: the step's name, for tests and logs.
const char* NombrePaso(PasoGuardado paso);

struct ResultadoGuardado {
  int Error = 0;  // errno of the step that failed; 0 when every step went well
  PasoGuardado Paso = PasoGuardado::Crear;  // the step that failed

  bool Bien() const { return Error == 0; }
};

// How a finished temporary takes its final name.
enum class Publicacion {
  // rename() over whatever is there. A failed folder fsync cannot be taken
  // back (the old file is gone): it is reported, the new file in place.
  Reemplazar,
  // link(): fails with EEXIST rather than replace a file, the temporary
  // removed once linked. Where the file system has no hard links, a rename.
  // A failed folder fsync removes the new name again.
  Enlazar,
  // rename() to a name nobody else uses (a folder moved between folders). A
  // failed folder fsync renames it back.
  Mover,
};

// Where the bytes go while a temporary is written. Escribir throws
// FalloEscrituraDuradera, which the helper turns into its result, so that a
// content producer (a message composer) stops at the first failed write.
class EscritorDuradero {
 public:
  EscritorDuradero(SistemaArchivos& sistema, int archivo) : sistema_(sistema), archivo_(archivo) {}
  void Escribir(const char* datos, qsizetype cuantos);

 private:
  SistemaArchivos& sistema_;
  int archivo_;
};

struct FalloEscrituraDuradera {
  int Error;
};

using ContenidoDuradero = std::function<void(EscritorDuradero&)>;

// Creates the new file `ruta` (O_EXCL, O_NOFOLLOW, mode `modo`) into
// `archivo` and writes `contenido` to it, not yet synced: a caller that
// writes several files syncs them together (SincronizarYCerrar). On failure
// the file is removed. What `contenido` throws of its own (a message that
// cannot be composed) goes through, the file removed.
ResultadoGuardado CrearYEscribir(SistemaArchivos& sistema, const QByteArray& ruta, mode_t modo,
                                 const ContenidoDuradero& contenido, Descriptor& archivo);

// The same for a file `ruta` the caller created its own way (one armed for
// removal at a signal): only the writing.
ResultadoGuardado EscribirDuradero(SistemaArchivos& sistema, const QByteArray& ruta,
                                   const ContenidoDuradero& contenido, Descriptor& archivo);

// fsync and close of a file CrearYEscribir made.
ResultadoGuardado SincronizarYCerrar(SistemaArchivos& sistema, Descriptor& archivo);

// Gives `origen` (finished and synced) the name `destino` as `como` says,
// then makes the change durable: fsync of the folder of `destino`, and of
// the folder of `origen` when it is another one and the entry left it
// (Mover; with Reemplazar too). A failure is taken back as Publicacion says.
ResultadoGuardado PublicarDuradero(SistemaArchivos& sistema, const QByteArray& origen,
                                   const QByteArray& destino, Publicacion como);

// The whole hand-over: `contenido` into the new temporary `temporal` (mode
// `modo`), synced, closed, published at `destino`, its folder synced. On any
// failure the temporary is gone and `destino` is as it was before (but see
// Publicacion::Reemplazar).
ResultadoGuardado GuardarDuradero(SistemaArchivos& sistema, const QByteArray& temporal,
                                  const QByteArray& destino, Publicacion como, mode_t modo,
                                  const ContenidoDuradero& contenido);

// The folder part of `ruta` ("a/b" for "a/b/c", "." for "c").
QByteArray CarpetaDe(const QByteArray& ruta);
