#pragma once

#include <cstddef>
#include <cstdint>

// How the lines of a composed message end: CRLF on the SMTP wire, LF for
// local mail (the outbox, a sendmail program).
enum class FinLinea { Crlf, Lf };

// Base64 of `cuantos` bytes of `datos` into `destino`, in lines of 76
// characters each ended by `fin` (the last one shorter, still ended); returns
// the bytes written, at most LargoBase64(cuantos). Concatenating the results
// of pieces whose sizes are multiples of 57 gives the result of the whole.
std::size_t CodificarBase64(const char* datos, std::size_t cuantos, char* destino, FinLinea fin);
constexpr std::size_t LargoBase64(std::size_t cuantos) { return (cuantos + 56) / 57 * 78; }
// The exact number of bytes CodificarBase64 writes for `cuantos` bytes.
std::uint64_t LargoBase64Exacto(std::uint64_t cuantos, FinLinea fin);
