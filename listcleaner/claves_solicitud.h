#pragma once

#include <QByteArrayView>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The key under which an address is compared: the address with the spaces at
// both ends removed and every byte replaced by one canonical byte of its case
// class, so that two keys are equal exactly when IgualesSinMayusculas finds
// the trimmed Windows-1252 texts equal ("ÁRBOL" and "árbol", "Ÿ" and "ÿ").
class PlegadoAnsi {
 public:
  PlegadoAnsi();
  // Replaces `clave` with the key of `texto`.
  void Clave(QByteArrayView texto, std::string& clave) const;

 private:
  std::array<char, 256> canonico_;
};

// A set of keys held back to back in one block, with an open-addressing table
// of their hashes: memory grows with the keys, not with the lookups.
class ConjuntoClaves {
 public:
  void Agregar(std::string_view clave);
  bool Contiene(std::string_view clave) const;
  std::size_t Cuantas() const { return cuantas_; }

 private:
  struct Ranura {
    std::uint64_t Hash = 0;
    std::uint64_t Desplazamiento = 0;  // into claves_, plus one; 0 marks a free slot
    std::uint64_t Largo = 0;
  };
  std::size_t Buscar(std::string_view clave, std::uint64_t hash) const;
  void Crecer();

  std::vector<char> claves_;
  std::vector<Ranura> ranuras_;
  std::size_t cuantas_ = 0;
};
