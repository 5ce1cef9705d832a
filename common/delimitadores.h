#pragma once

#include <QtGlobal>
#include <cstdint>

// The one fast scan for the bytes that end a line or a field of text: the
// line reader, the comma-separated field reader and the list cleaner's count
// of addresses all go through here.

// Where a stretch of text ends: a line at CR or LF, a comma-separated field
// also at a comma.
enum class Corte { Linea, Campo };

// Finds the delimiters of [p, fin) a block of 64 bytes at a time and keeps
// each block's as a mask, so that each of the short fields of a record costs
// one bit scan instead of a scan of its own.
class BuscadorDelimitadores {
 public:
  BuscadorDelimitadores(const char* fin, Corte corte) : fin_(fin), corte_(corte) {}

  // The first delimiter in [p, fin), or fin. From one call to the next, p
  // goes only forward.
  const char* Siguiente(const char* p) {
    for (;;) {
      const std::uintptr_t desplazamiento = reinterpret_cast<std::uintptr_t>(p) - base_;
      if (desplazamiento < 64) {
        const std::uint64_t resto = mascara_ >> desplazamiento;
        if (resto != 0) return p + __builtin_ctzll(resto);
        p += 64 - desplazamiento;
        if (p >= fin_) return fin_;
      }
      Cargar(p);
    }
  }
  char* Siguiente(char* p) { return const_cast<char*>(Siguiente(static_cast<const char*>(p))); }

 private:
  void Cargar(const char* p);

  const char* fin_;
  Corte corte_;
  std::uintptr_t base_ = 0;  // none yet: no buffer starts at address 0
  std::uint64_t mascara_ = 0;
};

// The first delimiter in [p, fin), or fin, for a single search.
inline const char* BuscarDelimitador(const char* p, const char* fin, Corte corte) {
  return BuscadorDelimitadores(fin, corte).Siguiente(p);
}
inline char* BuscarDelimitador(char* p, char* fin, Corte corte) {
  return BuscadorDelimitadores(fin, corte).Siguiente(p);
}

// How many fields [p, fin) closes: its commas and line ends, a CR LF counting
// once. The stretch holds no quotation mark, does not start with the LF of a
// CR before it, and does not end between a CR and its LF.
qint64 ContarDelimitadores(const char* p, const char* fin);

// Line ends in [p, fin): a CR LF counts once, and so does an LF whose CR
// stands right before p (`crAntes`). Leaves in `crAntes` whether the last
// byte is a CR.
qint64 ContarFinesDeLinea(const char* p, const char* fin, bool& crAntes);
