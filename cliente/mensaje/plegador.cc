/*
 * Keeps the column and the new-line flag in step with the growing value, so Anadir can fold by
 * itself while callers of Poner decide first.
 */
#include "cliente/mensaje/plegador.h"

// The 1 is the colon: "Subject" starts at column 8, leaving 70 of 78.
Plegador::Plegador(const QByteArray& nombre) : columna_(nombre.size() + 1) {}

void Plegador::Anadir(const QByteArray& espacio, const QByteArray& pieza) {
  if (espacio.size() + pieza.size() > Libre(QByteArray()) && !lineaNueva_) Plegar();
  Poner(espacio, pieza);
}

void Plegador::Poner(const QByteArray& espacio, const QByteArray& pieza) {
  valor_ += espacio + pieza;
  columna_ += espacio.size() + pieza.size();
  lineaNueva_ = false;
}

void Plegador::Plegar() {
  if (lineaNueva_) return;
  valor_ += '\n';
  columna_ = 0;
  lineaNueva_ = true;
}

qsizetype Plegador::Libre(const QByteArray& espacio) const {
  return kLineaCabecera - columna_ - espacio.size();
}

qsizetype Plegador::LibreEnLineaNueva(const QByteArray& espacio) {
  return kLineaCabecera - espacio.size();
}
