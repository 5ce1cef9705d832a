#pragma once

#include <QByteArray>

// Builds one header value piece by piece, folding so that no line passes
// kLineaCabecera characters where the pieces allow (a piece longer than a
// line stays whole on a line of its own). A fold goes in front of the white
// space before a piece, so unfolding gives back the same text, and never
// leaves a line of white space alone. The value starts right after
// "Nombre:" and ends with one LF; continuation lines start with the white
// space they fold at.
class Plegador {
 public:
  // `nombre` is the header's name, which the first line starts with.
  explicit Plegador(const QByteArray& nombre);

  // Appends `espacio` and `pieza`, folding in front of `espacio` when the
  // line would pass its end.
  void Anadir(const QByteArray& espacio, const QByteArray& pieza);
  // Appends them on the current line, whatever its length.
  void Poner(const QByteArray& espacio, const QByteArray& pieza);
  // Starts a new line, unless the current one is new already.
  void Plegar();

  // How many characters a piece after `espacio` may take on the current line,
  // and on a new line.
  qsizetype Libre(const QByteArray& espacio) const;
  static qsizetype LibreEnLineaNueva(const QByteArray& espacio);
  bool LineaNueva() const { return lineaNueva_; }
  // Whether nothing has been put yet.
  bool Vacio() const { return valor_.isEmpty(); }

  QByteArray Valor() const { return valor_ + '\n'; }

 private:
  QByteArray valor_;
  qsizetype columna_;
  bool lineaNueva_ = false;
};

constexpr qsizetype kLineaCabecera = 78;
