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
  // Writes the key of `texto` at `destino`, which has room for texto.size()
  // bytes, and returns its length.
  qsizetype Clave(QByteArrayView texto, char* destino) const;

 private:
  std::array<char, 256> canonico_;
  bool asciiEnMayusculas_ = false;  // the table maps ASCII to upper case and nothing else
};

// A set of keys held back to back in one block, with an open-addressing table
// of 8-byte slots (part of the hash and the key's index), so that memory
// grows with the keys and a miss seldom looks beyond the table.
//
// Lookups of many keys go faster in rounds: Anticipar for each key (the
// table's memory is fetched meanwhile), AnticiparClave for each, then
// Contiene for each.
class ConjuntoClaves {
 public:
  static std::uint64_t Hash(std::string_view clave);

  void Agregar(std::string_view clave);
  void Anticipar(std::uint64_t hash) const;
  // After Anticipar: fetches the bytes of the key that the slot points to,
  // when its part of the hash matches.
  void AnticiparClave(std::uint64_t hash) const;
  bool Contiene(std::string_view clave, std::uint64_t hash) const;
  bool Contiene(std::string_view clave) const { return Contiene(clave, Hash(clave)); }
  std::size_t Cuantas() const { return inicios_.size() - 1; }

 private:
  // Index of the slot that holds `clave`, or of the free slot that ends its run.
  std::size_t Buscar(std::string_view clave, std::uint64_t hash) const;
  void Crecer();

  std::vector<char> claves_;
  std::vector<std::uint64_t> inicios_{0};  // key i is claves_[inicios_[i], inicios_[i + 1])
  std::vector<std::uint64_t> ranuras_;     // hash's top half << 32 | key index + 1; 0 when free
  std::size_t mascara_ = 0;
};
