#pragma once

#include <QtGlobal>

// Checks that bytes are UTF-8 as they come, in pieces that may cut a
// character in two.
class ValidadorUtf8 {
 public:
  // Takes the next `cuantos` bytes.
  void Agregar(const char* datos, qsizetype cuantos);
  // Valid so far, a character cut at the end allowed.
  bool Valido() const { return valido_; }
  // Valid, and no character cut at the end.
  bool Completo() const { return valido_ && faltan_ == 0; }
  // No byte so far has had its high bit set.
  bool SoloAscii() const { return ascii_; }

 private:
  bool valido_ = true;
  bool ascii_ = true;
  int faltan_ = 0;  // bytes of the character still to come
  unsigned char minimo_ = 0x80;
  unsigned char maximo_ = 0xBF;
};
