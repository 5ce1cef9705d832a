#pragma once

#include <cstddef>

#include "common/validador_utf8.h"

// Tells which character set a text is in from all of its bytes, given in
// pieces of any size: "us-ascii" when no byte reaches 0x80, "utf-8" when the
// bytes are well-formed UTF-8 (RFC 3629: no overlong forms, no surrogates,
// nothing past U+10FFFF, no sequence cut at the end), and "windows-1252"
// otherwise, the 8-bit code page of this deployment's texts.
class DetectorJuego {
 public:
  void Anadir(const char* datos, std::size_t cuantos);
  // True once the answer is "windows-1252" whatever follows.
  bool Decidido() const { return !utf8_.Valido(); }
  // The answer for the bytes given so far, taken as the whole text.
  const char* Juego() const;

 private:
  ValidadorUtf8 utf8_;
};
