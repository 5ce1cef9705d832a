#include "common/delimitadores.h"

#include <bit>

#include "common/palabra_bytes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void BuscadorDelimitadores::Cargar(const char* p) {
  base_ = reinterpret_cast<std::uintptr_t>(p);
  mascara_ = 0;
  const bool comas = corte_ == Corte::Campo;
  int i = 0;
#if defined(__SSE2__)
  const __m128i coma = _mm_set1_epi8(comas ? ',' : '\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  for (; i < 64 && fin_ - (p + i) >= 16; i += 16) {
    const __m128i bloque = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i iguales =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bloque, coma), _mm_cmpeq_epi8(bloque, cr)),
                     _mm_cmpeq_epi8(bloque, lf));
    mascara_ |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(iguales))) << i;
  }
#else
  if constexpr (std::endian::native == std::endian::little) {
    for (; i < 64 && fin_ - (p + i) >= 8; i += 8) {
      const std::uint64_t palabra = LeerPalabra(p + i);
      std::uint64_t altos = BytesIguales(palabra, '\r') | BytesIguales(palabra, '\n');
      if (comas) altos |= BytesIguales(palabra, ',');
      // One bit per byte, gathered from each byte's high bit.
      mascara_ |= (((altos >> 7) * 0x0102040810204080u) >> 56) << i;
    }
  }
#endif
  // Past the end the mask stays clear.
  for (; i < 64 && p + i < fin_; ++i) {
    const char c = p[i];
    if ((comas && c == ',') || c == '\r' || c == '\n') mascara_ |= std::uint64_t{1} << i;
  }
}

qint64 ContarDelimitadores(const char* p, const char* fin) {
  qint64 cuantos = 0;
  bool crAntes = false;  // the byte before p is a CR
#if defined(__SSE2__)
  // Sixteen bytes at a time, each byte's count kept in its own lane: +1 for
  // a delimiter, -1 again for a CR whose LF follows (the lane after it,
  // looked at through a load one byte further on). The lanes are summed
  // before any of them can pass 255.
  const __m128i coma = _mm_set1_epi8(',');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cero = _mm_setzero_si128();
  while (fin - p > 16) {
    __m128i cuentas = cero;
    for (int vueltas = 0; vueltas < 255 && fin - p > 16; ++vueltas, p += 16) {
      const __m128i bloque = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i detras = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
      const __m128i esCr = _mm_cmpeq_epi8(bloque, cr);
      const __m128i delimitadores = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bloque, coma), esCr),
                                                 _mm_cmpeq_epi8(bloque, lf));
      const __m128i pares = _mm_and_si128(esCr, _mm_cmpeq_epi8(detras, lf));
      cuentas = _mm_add_epi8(_mm_sub_epi8(cuentas, delimitadores), pares);
    }
    const __m128i sumas = _mm_sad_epu8(cuentas, cero);
    cuantos += _mm_cvtsi128_si32(sumas) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sumas, sumas));
  }
  // A CR in the last block has had its LF paired already: crAntes stays false.
#else
  if constexpr (std::endian::native == std::endian::little) {
    for (; fin - p >= 8; p += 8) {
      const std::uint64_t palabra = LeerPalabra(p);
      const std::uint64_t comas = BytesIguales(palabra, ',');
      const std::uint64_t lf = BytesIguales(palabra, '\n');
      const std::uint64_t cr = BytesIguales(palabra, '\r');
      cuantos += ContarMarcados(comas | lf | cr) - ContarMarcados(cr & (lf >> 8));
      if (crAntes && (lf & 0x80) != 0) --cuantos;
      crAntes = (cr >> 63) != 0;
    }
  }
#endif
  for (; p < fin; ++p) {
    if (*p == ',' || *p == '\r' || (*p == '\n' && !crAntes)) ++cuantos;
    crAntes = *p == '\r';
  }
  return cuantos;
}

qint64 ContarFinesDeLinea(const char* p, const char* fin, bool& crAntes) {
  qint64 lineas = 0;
  for (; p < fin; ++p) {
    if (*p == '\r' || (*p == '\n' && !crAntes)) ++lineas;
    crAntes = *p == '\r';
  }
  return lineas;
}
