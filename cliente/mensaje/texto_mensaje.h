#pragma once

#include <QString>

// Texts from the caller made fit for a message: its body's line ends, its
// header values and its attachments' names.

// Every line break of the note (LF CR, CR LF, a lone LF or a lone CR, taken
// left to right) becomes one LF.
QString NormalizarSaltos(const QString& texto);
// A header value (subject, display name) on one line: every run of control
// characters (C0, DEL, C1, line and paragraph separators) other than the tab
// becomes one space, so no text can start a header of its own; a tab stays.
QString LimpiarCabecera(const QString& texto);
// The note as it goes into the body: its line breaks as NormalizarSaltos
// makes them, and each line cleaned as LimpiarCabecera cleans a header (a
// NUL, which many readers take for the end of the line, becomes a space).
QString LimpiarNota(const QString& texto);
// An attachment's file name: every run of control characters, the tab
// included, becomes one space, "/" and "\" become "_", spaces at both ends
// are removed; `respaldo` when nothing is left.
QString LimpiarNombreArchivo(const QString& nombre, const QString& respaldo);
