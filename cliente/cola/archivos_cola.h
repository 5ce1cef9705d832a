#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "cliente/fallo_correo.h"
#include "common/descriptor.h"
#include "common/guardado_duradero.h"
#include "common/sistema_archivos.h"

// The files of a message folder of the outbox queue and the system calls on
// them, shared by the queue's storage (cola.cc) and a claimed message
// (reclamo.cc). Internal to cliente/cola/.
namespace archivos_cola {

inline constexpr char kMensaje[] = "mensaje";
inline constexpr char kSobre[] = "sobre";
inline constexpr char kSobreNuevo[] = "sobre.nuevo";
// Names of folders that are not messages (yet, or any more). A new message
// is made as ".creando-" and renamed ".nuevo-" once it is locked, so that
// Limpiar, which removes what nobody holds locked, never takes a folder in the
// instant between its creation and its lock.
inline constexpr char kCreando[] = ".creando-";
inline constexpr char kNuevo[] = ".nuevo-";
inline constexpr char kBorrado[] = ".borrado-";
// A ".creando-" folder this old was left by a killed process: a live one
// renames it within microseconds.
inline constexpr std::int64_t kEdadCreandoAbandonado = 3600;
// The headers searched for the Message-ID of a kept message, for the log.
inline constexpr qsizetype kCabecerasLeidas = 64 * 1024;

// The queue's failure to `que` ("escribir en", "crear"...) the folder `ruta`,
// temporary for a full disk or quota.
FalloCorreo ErrorCola(const QString& que, const QString& ruta, int error);

// Opens the directory `ruta` for *at() calls, not following a link.
Descriptor AbrirDirectorio(const QByteArray& ruta);

// The names in the directory open as `fd`, "." and ".." left out.
std::vector<QByteArray> Nombres(int fd, int& error);

// Removes the files of the message folder `carpeta`, then the folder.
// Whatever is already gone, or cannot be removed, is no failure: Limpiar
// finishes what is left.
void RemoverCarpeta(SistemaArchivos& sistema, const QByteArray& carpeta);

// The queue's failure for a durable step of `ruta` that did not succeed:
// "escribir en", temporary for a full disk, a quota, or a folder whose new
// entry could not be made durable (that entry is gone again: the caller may
// simply try later).
FalloCorreo ErrorPaso(const ResultadoGuardado& resultado, const QString& ruta);

// Marks a message folder whose message the server accepted; it holds the
// server's final reply. A run that finds it removes the message unsent.
inline constexpr char kEntregado[] = "entregado";
inline constexpr char kEntregadoNuevo[] = "entregado.nuevo";

// A small file of `carpeta` whole (an envelope); nothing when it cannot be
// read or is implausibly large.
std::optional<QByteArray> LeerPequeno(int carpeta, const char* nombre);

// The Message-ID header of the kept message in the message folder
// `carpeta`, without angle brackets; empty when it has none or it cannot be
// read.
QString MessageIdGuardado(int carpeta);

}  // namespace archivos_cola
