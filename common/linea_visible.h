#pragma once

#include <QString>
#include <cstdio>
#include <utility>

// Text from outside the program (a server's reply, an envelope read from
// disk, a file name) may hold bytes that a terminal obeys or that split a log
// line: an escape sequence can recolour the screen, retitle the window or
// hide what comes before a carriage return. Every such text goes through
// EscaparControles on its way to a terminal, a pipe or the system log.

// `texto` with every character that is not shown as itself made visible as
// a backslash escape: C0 controls, DEL and C1 controls as `\xNN` (ESC is
// `\x1b`, NUL `\x00`, CR `\x0d`, LF `\x0a`, tab `\x09`); line and paragraph
// separators, invisible format characters (bidirectional overrides, zero-width
// characters) and spaces other than U+0020 as `\uNNNN`; a lone surrogate
// half as `\uNNNN`. Everything else, backslashes included, stays as it is,
// so that escaping an escaped text changes nothing. Pure function.
QString EscaparControles(const QString& texto);

// Writes `linea`, escaped (EscaparControles), and a line end to `destino` in
// the locale's encoding, and flushes it. Returns whether all of it was
// written; errno says why not.
bool EscribirLinea(std::FILE* destino, const QString& linea);

// Standard output of a program that reports in lines: each line written with
// EscribirLinea, and the first failure to write one (a full disk, a closed
// pipe) remembered, since output that never arrived is a failed run.
// `destino` is stdout but where a test hands in its own stream.
class SalidaEstandar {
 public:
  explicit SalidaEstandar(QString programa, std::FILE* destino = stdout)
      : programa_(std::move(programa)), destino_(destino) {}

  void Escribir(const QString& linea);
  // The exit status of a run whose command ended with `estado`: that status,
  // or kSalidaEntradaSalida when it was kSalidaBien and a line could not be
  // written. A failed write is said on standard error, once:
  // "<programa>: no se puede escribir en la salida estándar: <razón>".
  int Estado(int estado) const;

 private:
  QString programa_;
  std::FILE* destino_;
  int error_ = 0;  // errno of the first line that could not be written
};
