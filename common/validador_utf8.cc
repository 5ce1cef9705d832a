#include "common/validador_utf8.h"

#include "common/palabra_bytes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void ValidadorUtf8::Agregar(const char* datos, qsizetype cuantos) {
  const auto* p = reinterpret_cast<const unsigned char*>(datos);
  const unsigned char* const fin = p + cuantos;
  while (valido_ && p < fin) {
    if (faltan_ > 0) {
      const unsigned char c = *p++;
      valido_ = c >= minimo_ && c <= maximo_;
      --faltan_;
      minimo_ = 0x80;
      maximo_ = 0xBF;
      continue;
    }
    // Lists are mostly ASCII: 64 bytes at a time while no high bit is set.
#if defined(__SSE2__)
    for (; fin - p >= 64; p += 64) {
      const auto* bloques = reinterpret_cast<const __m128i*>(p);
      const __m128i altos =
          _mm_or_si128(_mm_or_si128(_mm_loadu_si128(bloques), _mm_loadu_si128(bloques + 1)),
                       _mm_or_si128(_mm_loadu_si128(bloques + 2), _mm_loadu_si128(bloques + 3)));
      if (_mm_movemask_epi8(altos) != 0) break;
    }
#else
    for (; fin - p >= 32; p += 32) {
      const char* q = reinterpret_cast<const char*>(p);
      if (HayBytesAltos(LeerPalabra(q) | LeerPalabra(q + 8) | LeerPalabra(q + 16) |
                        LeerPalabra(q + 24))) {
        break;
      }
    }
#endif
    if (p == fin) break;
    const unsigned char c = *p++;
    if (c < 0x80) continue;
    ascii_ = false;
    // The first byte says how many follow and, for some, a narrower range
    // of the next one: no overlong forms, no surrogates, nothing past
    // U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
      faltan_ = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      faltan_ = 2;
      if (c == 0xE0) minimo_ = 0xA0;
      if (c == 0xED) maximo_ = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      faltan_ = 3;
      if (c == 0xF0) minimo_ = 0x90;
      if (c == 0xF4) maximo_ = 0x8F;
    } else {
      valido_ = false;
    }
  }
}
