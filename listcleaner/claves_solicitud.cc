#include "listcleaner/claves_solicitud.h"

#include <QString>
#include <cstring>
#include <functional>

#include "common/error.h"
#include "common/texto.h"

PlegadoAnsi::PlegadoAnsi() {
  // Each byte decodes to one character; bytes whose characters fold to the
  // same character share the lowest such byte as their canonical form.
  std::array<char16_t, 256> plegados{};
  for (int byte = 0; byte < 256; ++byte) {
    const char crudo = static_cast<char>(byte);
    const QString caracter = DecodificarAnsi(QByteArrayView(&crudo, 1));
    plegados[byte] = caracter.size() == 1 ? caracter[0].toCaseFolded().unicode() : u'\0';
    canonico_[byte] = crudo;
    for (int anterior = 0; anterior < byte; ++anterior) {
      if (caracter.size() == 1 && plegados[anterior] == plegados[byte]) {
        canonico_[byte] = static_cast<char>(anterior);
        break;
      }
    }
  }
  // The shortcut for ASCII text holds only if the table says the same.
  asciiEnMayusculas_ = true;
  for (int byte = 0; byte < 128; ++byte) {
    const int mayuscula = byte >= 'a' && byte <= 'z' ? byte - 'a' + 'A' : byte;
    if (canonico_[byte] != static_cast<char>(mayuscula)) asciiEnMayusculas_ = false;
  }
}

void PlegadoAnsi::Clave(QByteArrayView texto, std::string& clave) const {
  clave.resize(static_cast<std::size_t>(texto.size()));
  clave.resize(static_cast<std::size_t>(Clave(texto, clave.data())));
}

qsizetype PlegadoAnsi::Clave(QByteArrayView texto, char* destino) const {
  const QByteArrayView recortado = Recortar(texto);
  const char* origen = recortado.data();
  qsizetype i = 0;
  if (asciiEnMayusculas_) {
    // Addresses are mostly ASCII: eight bytes at a time, lower-case letters
    // turned upper-case, as long as no byte has its high bit set.
    constexpr std::uint64_t kUnos = 0x0101010101010101u;
    constexpr std::uint64_t kAltos = 0x8080808080808080u;
    for (; i + 8 <= recortado.size(); i += 8) {
      std::uint64_t bloque;
      std::memcpy(&bloque, origen + i, 8);
      if ((bloque & kAltos) != 0) break;
      const std::uint64_t desdeA = bloque + (0x80 - 'a') * kUnos;     // high bit from 'a' up
      const std::uint64_t trasZ = bloque + (0x80 - 'z' - 1) * kUnos;  // high bit past 'z'
      bloque ^= ((desdeA ^ trasZ) & kAltos) >> 2;
      std::memcpy(destino + i, &bloque, 8);
    }
  }
  for (; i < recortado.size(); ++i) {
    destino[i] = canonico_[static_cast<unsigned char>(origen[i])];
  }
  return recortado.size();
}

namespace {
constexpr std::uint64_t kMaximoClaves = 0xFFFFFFFEu;

std::uint64_t Marca(std::uint64_t hash) { return hash >> 32 << 32; }
}  // namespace

std::uint64_t ConjuntoClaves::Hash(std::string_view clave) {
  return std::hash<std::string_view>{}(clave);
}

std::size_t ConjuntoClaves::Buscar(std::string_view clave, std::uint64_t hash) const {
  const std::uint64_t marca = Marca(hash);
  for (std::size_t i = hash & mascara_;; i = (i + 1) & mascara_) {
    const std::uint64_t ranura = ranuras_[i];
    if (ranura == 0) return i;
    if ((ranura & ~std::uint64_t{0xFFFFFFFF}) != marca) continue;
    const std::uint64_t indice = (ranura & 0xFFFFFFFF) - 1;
    const std::uint64_t inicio = inicios_[indice];
    // The empty key has no bytes to compare, and may have no block either.
    if (inicios_[indice + 1] - inicio == clave.size() &&
        (clave.empty() || std::memcmp(claves_.data() + inicio, clave.data(), clave.size()) == 0)) {
      return i;
    }
  }
}

void ConjuntoClaves::Crecer() {
  std::vector<std::uint64_t> viejas = std::move(ranuras_);
  ranuras_.assign(viejas.empty() ? 1024 : viejas.size() * 2, 0);
  mascara_ = ranuras_.size() - 1;
  for (const std::uint64_t ranura : viejas) {
    if (ranura == 0) continue;
    const std::uint64_t indice = (ranura & 0xFFFFFFFF) - 1;
    const std::string_view clave(claves_.data() + inicios_[indice],
                                 inicios_[indice + 1] - inicios_[indice]);
    ranuras_[Buscar(clave, Hash(clave))] = ranura;
  }
}

void ConjuntoClaves::Agregar(std::string_view clave) {
  // At most half full, so that a miss ends after a short run of slots.
  if (2 * (Cuantas() + 1) > ranuras_.size()) Crecer();
  const std::uint64_t hash = Hash(clave);
  std::uint64_t& ranura = ranuras_[Buscar(clave, hash)];
  if (ranura != 0) return;
  if (Cuantas() >= kMaximoClaves) {
    throw ErrorDesbordamiento(QStringLiteral("el número de direcciones solicitadas"));
  }
  ranura = Marca(hash) | (Cuantas() + 1);
  claves_.insert(claves_.end(), clave.begin(), clave.end());
  inicios_.push_back(claves_.size());
}

void ConjuntoClaves::Anticipar(std::uint64_t hash) const {
  if (!ranuras_.empty()) __builtin_prefetch(&ranuras_[hash & mascara_]);
}

void ConjuntoClaves::AnticiparClave(std::uint64_t hash) const {
  if (ranuras_.empty()) return;
  const std::uint64_t ranura = ranuras_[hash & mascara_];
  if (ranura != 0 && (ranura & ~std::uint64_t{0xFFFFFFFF}) == Marca(hash)) {
    __builtin_prefetch(claves_.data() + inicios_[(ranura & 0xFFFFFFFF) - 1]);
  }
}

bool ConjuntoClaves::Contiene(std::string_view clave, std::uint64_t hash) const {
  if (ranuras_.empty()) return false;
  return ranuras_[Buscar(clave, hash)] != 0;
}
