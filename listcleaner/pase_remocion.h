#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "common/archivos.h"
#include "common/avisos.h"

// Operator texts of the removal pass.
extern const QString kTextoTerminado;  // "Termineee!!!"
extern const QString kTituloFallo;     // "Oops!! Que paso??? ", trailing space included

// Prefixes put in front of the whole address file name (directory included)
// to name the kept-address and the removed-address files.
extern const QString kPrefijoConservadas;  // "Nuevo_"
extern const QString kPrefijoRemovidas;    // "Removido_"

// Fields per record of the removal-request file, and the one that holds the
// address (counted from 1).
constexpr int kCamposPorSolicitud = 19;
constexpr int kCampoDireccion = 4;

// The longest address, and the longest record of the request file, that a
// pass takes. No real one comes near; a file that holds a longer one (an
// address file without line ends, a binary file named by mistake) ends the
// pass with the overflow error (6), naming the file and the line, nothing
// written, and the reader never holds much more than that of it in memory.
constexpr qsizetype kMaximoDireccion = qsizetype{64} << 10;
constexpr qsizetype kMaximoRegistro = qsizetype{1} << 20;
struct LimitesPase {
  qsizetype Direccion = kMaximoDireccion;
  qsizetype Registro = kMaximoRegistro;  // its bytes, commas included
};

// The note shown when one file is UTF-8 with letters beyond ASCII and the
// other is Windows-1252, so that the pass compared them across encodings:
// %1 is the UTF-8 file, %2 the other.
extern const QString kAvisoCodificaciones;
// The note on requests that no address can match because the address file's
// encoding cannot write them: for one of them (%1 that encoding's name,
// "UTF-8" or "Windows-1252"), and for %1 of them (%2 the name).
extern const QString kAvisoSinEquivalenteUna;
extern const QString kAvisoSinEquivalente;

// Where the pass stands, as the window's labels show it.
struct ProgresoPase {
  enum class Fase { Contando, Cargando, Separando };
  Fase Etapa = Fase::Contando;
  std::int64_t Total = 0;       // fields of the address file; final once counting is over
  std::int64_t Procesados = 0;  // addresses read so far in the main loop
  std::int64_t Removidos = 0;   // addresses removed before the last one read was compared
  // The last address shown as "under comparison", as read: an address is
  // shown when the request file's first record does not ask for it. Empty
  // until one is shown in this pass.
  std::optional<QByteArray> Mensaje;
  // The address file is UTF-8 throughout (else its text is Windows-1252).
  bool DireccionesUtf8 = false;
  // Once the request file has been read: kAvisoCodificaciones filled in
  // when the pass compares across encodings, and the note on requests
  // without an equivalent when there are any, joined by "; "; empty when
  // neither applies.
  QString Aviso;
};

// What LblMuestra shows for `progreso`: "3 de 120".
QString TextoMuestra(const ProgresoPase& progreso);
// What LblMensaje shows: the address under comparison, decoded as its file's
// text is; empty when none has been shown.
QString TextoMensaje(const ProgresoPase& progreso);

// Every piece of the outside world that the pass touches.
struct EntornoPase {
  ArchivosSecuenciales& Archivos;
  Avisos& Operador;
  // Called about kIntervaloCeder apart while the pass runs (each call lets
  // the window process its events), the last call with the final state once
  // the address file has been read to its end. Returning false stops the
  // pass at once without touching any file: whoever said so closes them,
  // which leaves both output files as they were before the pass.
  std::function<bool(const ProgresoPase&)> Ceder;
  std::function<std::chrono::steady_clock::time_point()> Reloj = [] {
    return std::chrono::steady_clock::now();
  };
  LimitesPase Limites{};
};

constexpr std::chrono::milliseconds kIntervaloCeder{30};

struct ResultadoPase {
  enum class Final { Completado, Fallido, Cancelado };
  Final Estado = Final::Completado;
  int NumeroError = 0;       // the error shown to the operator when Fallido
  QString DescripcionError;  // and what it says, naming the file and the cause
  std::int64_t Leidas = 0;   // addresses read
  // Addresses written to each output file: none unless the pass completed.
  std::int64_t Conservadas = 0;
  std::int64_t Removidas = 0;
  QString Aviso;  // as ProgresoPase::Aviso, whatever the end
  // Requests (records, repeats included) that the address file's encoding
  // cannot write, and which therefore matched nothing.
  std::int64_t SinEquivalente = 0;
  // Fallido only: the kept-address file had already taken its place when
  // the hand-over failed, so it holds this pass's addresses.
  bool ConservadasEnSuSitio = false;
};

// The removal pass behind "Ejecutar". Trims both names, counts the fields of
// the address file, opens it again, and at the first address reads the
// request file once into a set of the keys of the 4th field of every record
// of 19 fields. Each address, as read, goes to the kept or the removed
// addresses, in file order, and the window's labels follow along.
//
// What reaches the disk waits for the end: only a pass that reads the whole
// address file writes the kept-address file anew (put in place of the old one
// in one step) and appends to the removed-address file, each address followed
// by CR LF; then every open file is closed and the operator sees
// kTextoTerminado. A pass that fails or is stopped leaves both files exactly
// as they were, whatever point it stopped at, and makes neither of them
// where there was none: this pass's outputs wait in temporaries beside them,
// which go away with the pass. Only a failure once the kept-address file
// has taken its place (a failed fsync of its folder, a journal that cannot
// be removed) leaves that file new, which ConservadasEnSuSitio says; the
// removed addresses are taken back, then or at the next opening, so that a
// second pass still gives one pass's result.
//
// Each file is read as UTF-8 when the whole of it is valid UTF-8, as
// Windows-1252 otherwise, and an address matches a request when their texts,
// so decoded, are equal apart from letter case and surrounding spaces. The
// addresses are written out as they were read, bytes unchanged. A request
// that the address file's encoding cannot write ("ł" against a Windows-1252
// list) matches nothing and is counted (SinEquivalente, Aviso). A UTF-8
// byte-order mark at the start of the address file starts the kept-address
// file too.
//
// A failure closes the files the pass opened, then shows its number, in
// decimal, as the whole text of a box titled kTituloFallo with the critical
// icon, so that the next pass starts afresh.
ResultadoPase EjecutarPase(const QString& nombreSolicitudes, const QString& nombreDirecciones,
                           EntornoPase& entorno);
