#pragma once

#include <QByteArrayView>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/texto.h"

// The key under which an address is compared: the address with the spaces at
// both ends removed and every character replaced by one canonical form of its
// case class, so that two keys are equal exactly when IgualesSinMayusculas
// finds the trimmed texts equal: decoded from Windows-1252 ("ÁRBOL" and
// "árbol", "Ÿ" and "ÿ"), or from UTF-8 ("JOSÉ" and "josé", "ǅ" and "ǆ", the
// Kelvin sign and "k"). Bytes that are not UTF-8, and the bytes Windows-1252
// leaves undefined, stand for themselves.
class PlegadoClave {
 public:
  explicit PlegadoClave(Codificacion codificacion = Codificacion::Windows1252);
  // Replaces `clave` with the key of `texto`.
  void Clave(QByteArrayView texto, std::string& clave) const;
  // Writes the key of `texto` at `destino`, which has room for
  // MaximoClave(texto.size()) bytes, and returns its length.
  qsizetype Clave(QByteArrayView texto, char* destino) const;
  // Replaces `clave` with the key of the text of this folding's encoding
  // that reads, decoded, as `texto` does decoded from `origen` (Utf8 or
  // Windows1252), so that a request written in one encoding is looked up
  // among addresses written in the other. False when no such text exists: a
  // character that Windows-1252 lacks ("ł", "中"), or a byte that it leaves
  // undefined; `clave` is then of no use.
  bool ClaveDesde(QByteArrayView texto, Codificacion origen, std::string& clave) const;
  // A UTF-8 character may fold to a longer one ("Ⱥ", two bytes, to "ⱥ",
  // three), never to one more than twice as long.
  static constexpr qsizetype MaximoClave(qsizetype bytes) { return 2 * bytes; }

 private:
  // The part of the key of `texto` from `desde` on, which is not all ASCII.
  // Kept out of line, so that the ASCII keys' path stays short.
  [[gnu::cold, gnu::noinline]] qsizetype ClaveUtf8(QByteArrayView texto, qsizetype desde,
                                                   char* destino) const;

  Codificacion codificacion_;
  std::array<char, 256> canonico_{};  // Windows-1252 byte to the canonical byte of its class
  bool asciiEnMayusculas_ = false;    // the table maps ASCII to upper case and nothing else
  // Windows-1252 only: each folded character that some byte decodes to, and
  // the canonical byte of its class, in the order of the characters.
  std::vector<std::pair<char32_t, char>> canonicoDe_;
};

// Whether every byte of `texto` is ASCII: then its key is the same whichever
// the encoding.
bool EsAscii(QByteArrayView texto);

// A set of keys held back to back in one block, each behind its length,
// with an open-addressing table of one-byte marks (part of the hash) beside
// the slots that tell where each key starts. Most lookups are of keys that
// are not there and end at the marks alone, which are small enough to stay
// in the cache while a million addresses stream past.
//
// Lookups of many keys go faster when each key is announced ahead of its
// lookup, in steps a few lookups apart: Anticipar (the mark's memory is
// fetched meanwhile), AnticiparRanura, AnticiparClave, then Contiene.
class ConjuntoClaves {
 public:
  static std::uint64_t Hash(std::string_view clave);

  void Agregar(std::string_view clave);
  void Anticipar(std::uint64_t hash) const {
    if (!marcas_.empty()) __builtin_prefetch(&marcas_[hash & mascara_]);
  }
  // After Anticipar: fetches the slot, when its mark matches.
  void AnticiparRanura(std::uint64_t hash) const {
    if (!marcas_.empty() && marcas_[hash & mascara_] == Marca(hash)) {
      __builtin_prefetch(&ranuras_[hash & mascara_]);
    }
  }
  // After AnticiparRanura: fetches the bytes of the key that the slot points
  // to, when its mark matches.
  void AnticiparClave(std::uint64_t hash) const {
    if (!marcas_.empty() && marcas_[hash & mascara_] == Marca(hash)) {
      __builtin_prefetch(claves_.data() + ranuras_[hash & mascara_]);
    }
  }
  bool Contiene(std::string_view clave, std::uint64_t hash) const;
  bool Contiene(std::string_view clave) const { return Contiene(clave, Hash(clave)); }
  std::size_t Cuantas() const { return cuantas_; }

 private:
  // Index of the slot that holds `clave`, or of the free slot that ends its run.
  std::size_t Buscar(std::string_view clave, std::uint64_t hash) const;
  // Never 0, which marks a free slot.
  static std::uint8_t Marca(std::uint64_t hash) {
    return static_cast<std::uint8_t>(hash >> 57 | 0x80);
  }
  // The key whose length starts at claves_[inicio].
  std::string_view ClaveEn(std::uint64_t inicio) const {
    std::uint64_t longitud;
    std::memcpy(&longitud, claves_.data() + inicio, sizeof longitud);
    return std::string_view(claves_.data() + inicio + sizeof longitud, longitud);
  }
  void Crecer();
  // Sets the mark of slot i, and of its copy behind the table.
  void Marcar(std::size_t i, std::uint8_t marca);

  // Marks read at once in a lookup. The first ones are repeated behind the
  // table, so that a group that starts near its end reads on from the start.
  static constexpr std::size_t kGrupo = 16;

  std::vector<char> claves_;
  std::vector<std::uint8_t> marcas_;    // 0 when the slot is free; kGrupo more
  std::vector<std::uint64_t> ranuras_;  // where the slot's key starts in claves_
  std::size_t mascara_ = 0;
  std::size_t cuantas_ = 0;
};
