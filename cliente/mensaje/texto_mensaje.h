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
// An attachment's file name: controls removed, "/" and "\" replaced by "_",
// spaces at both ends removed; `respaldo` when nothing is left.
QString LimpiarNombreArchivo(const QString& nombre, const QString& respaldo);
