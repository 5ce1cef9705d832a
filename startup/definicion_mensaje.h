#pragma once

#include <QString>
#include <QStringList>

#include "common/archivos.h"
#include "common/texto.h"

// The message that the calling application describes in its definition file.
struct DefinicionMensaje {
  QString Destinatarios;  // main recipients, entries separated by ";"
  QString ConCopias;      // copy recipients, same form
  QString Asunto;
  QString Mensaje;       // note text, every line followed by LF then CR
  QStringList Archivos;  // attachment paths in file order; blank ones are skipped when sending
};

// Reads the definition file at `ruta`: lines `clave = valor` with the keys
// DESTINATARIO, CONCOPIAS, ASUNTO, MENSAJE and ARCHIVO, compared without regard
// to letter case; other lines are skipped. The file is read as `codificacion`
// (see DetectorCodificacion: Automatica takes a valid UTF-8 file as UTF-8 and
// any other as Windows-1252), opened under the next free file number and
// closed before returning.
//
// Throws ErrorEjecucion when the file cannot be opened or read, and the
// overflow error for a line whose first "=" stands beyond a 16-bit position
// or that is longer than the line reader takes (kLongitudMaximaLinea).
DefinicionMensaje LeerDefinicion(ArchivosSecuenciales& archivos, const QString& ruta,
                                 Codificacion codificacion);
