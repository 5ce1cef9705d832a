#pragma once

#include <cstdint>
#include <cstring>

// Eight bytes looked at together as one 64-bit word: where a vector unit is
// not at hand, the fast scans of text (delimiters, ASCII, letter case) ask
// their question of eight bytes in one step. Each answer has one flag per
// byte, its high bit.

constexpr std::uint64_t kPalabraUnos = 0x0101010101010101u;
constexpr std::uint64_t kPalabraAltos = 0x8080808080808080u;
constexpr std::uint64_t kPalabraBajos = 0x7F7F7F7F7F7F7F7Fu;

// The eight bytes at `p`, in memory order from the low byte on a
// little-endian machine.
inline std::uint64_t LeerPalabra(const char* p) {
  std::uint64_t palabra;
  std::memcpy(&palabra, p, sizeof palabra);
  return palabra;
}

inline void EscribirPalabra(char* p, std::uint64_t palabra) {
  std::memcpy(p, &palabra, sizeof palabra);
}

// `c` in each of the eight bytes.
constexpr std::uint64_t RepetirByte(unsigned char c) { return kPalabraUnos * c; }

// The high bit of each byte of `palabra` that equals `c`, and of no other.
constexpr std::uint64_t BytesIguales(std::uint64_t palabra, unsigned char c) {
  const std::uint64_t x = palabra ^ RepetirByte(c);
  return ~(((x & kPalabraBajos) + kPalabraBajos) | x | kPalabraBajos);
}

// Whether any byte of `palabra` is not ASCII.
constexpr bool HayBytesAltos(std::uint64_t palabra) { return (palabra & kPalabraAltos) != 0; }

// How many bytes have their high bit set, without the popcount instruction
// that the baseline x86-64 lacks: the flags, moved to the low bits, are
// summed into the top byte.
constexpr int ContarMarcados(std::uint64_t altos) {
  return static_cast<int>(((altos >> 7) * kPalabraUnos) >> 56);
}
