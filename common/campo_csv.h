#pragma once

#include <QByteArrayView>
#include <QtGlobal>

// The comma-separated field rule as a pure parse over bytes at hand, which a
// reader feeds piece by piece: the numbered-file service reads fields
// through it, and the fuzz target holds it to a plain model of the rule.

// How far the parse of the field at the front of the bytes at hand got when
// it ran past them, so that the next try, with more bytes behind, goes on
// from there instead of from the field's start: a long field is looked at
// once, however small the pieces it arrives in. Offsets count from the
// field's start, which stays put when the buffer moves.
struct AvanceCampo {
  enum class Etapa { Espacios, Comillas, Cola };
  qint64 campo = -1;  // the field's offset in the file; -1: nothing kept
  Etapa etapa = Etapa::Espacios;
  qsizetype revisado = 0;   // bytes looked at
  qsizetype apertura = -1;  // the opening mark; -1 for an unquoted field
  qsizetype cierre = -1;    // the closing mark
  qsizetype cola = 0;       // the unquoted part: after the closing mark, or the whole value
  bool dobladas = false;    // a doubled mark inside the marks
};

enum class Analisis { Listo, Falta, SinCerrar };

// Parses the comma-separated field that starts at `campo` and may run up to
// `fin`, `finArchivo` telling whether fin is the end of the file, going on
// from `avance`. Falta: the field or its delimiter may go on past fin, and
// `avance` holds how far it got. SinCerrar: its opening mark is never closed.
// Listo: points `valor` at the value, unquoted in place over the bytes it
// came from, and `siguiente` past the delimiter.
// The value is cut at its delimiter and trimmed as LeerCampo documents.
Analisis AnalizarCampo(char* campo, char* fin, bool finArchivo, AvanceCampo& avance,
                       QByteArrayView& valor, char*& siguiente);
