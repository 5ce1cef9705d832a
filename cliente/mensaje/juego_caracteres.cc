#include "cliente/mensaje/juego_caracteres.h"

void DetectorJuego::Anadir(const char* datos, std::size_t cuantos) {
  for (std::size_t i = 0; i < cuantos && utf8_; ++i) {
    const auto c = static_cast<unsigned char>(datos[i]);
    if (faltan_ > 0) {
      if (c < minimo_ || c > maximo_) {
        utf8_ = false;
        break;
      }
      --faltan_;
      minimo_ = 0x80;
      maximo_ = 0xbf;
      continue;
    }
    if (c < 0x80) continue;
    ascii_ = false;
    // The lead byte fixes the length and, for a few, the range of the second
    // byte that keeps the sequence short and out of the surrogates.
    if (c >= 0xc2 && c <= 0xdf) {
      faltan_ = 1;
    } else if (c >= 0xe0 && c <= 0xef) {
      faltan_ = 2;
      if (c == 0xe0) minimo_ = 0xa0;
      if (c == 0xed) maximo_ = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      faltan_ = 3;
      if (c == 0xf0) minimo_ = 0x90;
      if (c == 0xf4) maximo_ = 0x8f;
    } else {
      utf8_ = false;
    }
  }
}

const char* DetectorJuego::Juego() const {
  if (ascii_) return "us-ascii";
  return utf8_ && faltan_ == 0 ? "utf-8" : "windows-1252";
}
