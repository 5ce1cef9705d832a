/*
 * Encodes bytes as base64 lines and computes the exact length of that output. Both functions cut
 * the input every 57 bytes, which give 76 characters, and must agree on the line ends. A table
 * built at compile time serves whole groups of three bytes; the padded last group takes its
 * characters from the alphabet.
 */
#include "cliente/mensaje/base64.h"

#include <cstring>

namespace {

// Two base64 characters for every 12-bit value: one lookup per 12 bits.
struct TablaBase64 {
  char pares[4096][2];
  constexpr TablaBase64() : pares() {
    constexpr char kAlfabeto[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 4096; ++i) {
      pares[i][0] = kAlfabeto[i >> 6];
      pares[i][1] = kAlfabeto[i & 63];
    }
  }
};
constexpr TablaBase64 kTablaBase64;

}  // namespace

std::uint64_t LargoBase64Exacto(std::uint64_t cuantos, FinLinea fin) {
  const std::uint64_t salto = fin == FinLinea::Crlf ? 2 : 1;
  const std::uint64_t resto = cuantos % 57;
  // With Crlf, 100 bytes give one full line of 78 and leave 43: 15 groups, 60 characters and 2 for
  // the line end, 140 in all.
  return cuantos / 57 * (76 + salto) + (resto == 0 ? 0 : (resto + 2) / 3 * 4 + salto);
}

std::size_t CodificarBase64(const char* datos, std::size_t cuantos, char* destino, FinLinea fin) {
  constexpr char kAlfabeto[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* e = reinterpret_cast<const unsigned char*>(datos);
  char* s = destino;
  auto terminar = [&] {
    if (fin == FinLinea::Crlf) *s++ = '\r';
    *s++ = '\n';
  };
  while (cuantos >= 57) {
    for (int grupo = 0; grupo < 19; ++grupo, e += 3, s += 4) {
      const unsigned v = (unsigned{e[0]} << 16) | (unsigned{e[1]} << 8) | e[2];
      std::memcpy(s, kTablaBase64.pares[v >> 12], 2);
      std::memcpy(s + 2, kTablaBase64.pares[v & 0xfff], 2);
    }
    cuantos -= 57;
    terminar();
  }
  // The last full line is already ended; going on would add an empty one. Empty input writes
  // nothing.
  if (cuantos == 0) return static_cast<std::size_t>(s - destino);
  for (; cuantos >= 3; cuantos -= 3, e += 3, s += 4) {
    const unsigned v = (unsigned{e[0]} << 16) | (unsigned{e[1]} << 8) | e[2];
    std::memcpy(s, kTablaBase64.pares[v >> 12], 2);
    std::memcpy(s + 2, kTablaBase64.pares[v & 0xfff], 2);
  }
  if (cuantos > 0) {
    // e[1] is read only when two bytes remain, as it may lie past the end of the input.
    const unsigned v = (unsigned{e[0]} << 16) | (cuantos == 2 ? unsigned{e[1]} << 8 : 0u);
    s[0] = kAlfabeto[v >> 18];
    s[1] = kAlfabeto[(v >> 12) & 63];
    s[2] = cuantos == 2 ? kAlfabeto[(v >> 6) & 63] : '=';
    s[3] = '=';
    s += 4;
  }
  terminar();
  return static_cast<std::size_t>(s - destino);
}
