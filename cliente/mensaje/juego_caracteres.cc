/*
 * Feeds pieces to a UTF-8 validator until one breaks it, then names the charset from its state.
 */
#include "cliente/mensaje/juego_caracteres.h"

void DetectorJuego::Anadir(const char* datos, std::size_t cuantos) {
  if (utf8_.Valido()) utf8_.Agregar(datos, static_cast<qsizetype>(cuantos));
}

const char* DetectorJuego::Juego() const {
  if (utf8_.SoloAscii()) return "us-ascii";
  return utf8_.Completo() ? "utf-8" : "windows-1252";
}
