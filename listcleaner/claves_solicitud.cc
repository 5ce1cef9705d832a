#include "listcleaner/claves_solicitud.h"

#include <QString>
#include <bit>
#include <cstring>

#include "common/error.h"
#include "common/texto.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

PlegadoAnsi::PlegadoAnsi() {
  // Each byte decodes to one character; bytes whose characters fold to the
  // same character share the lowest such byte as their canonical form. The
  // bytes that the code page leaves undefined all decode to U+FFFD, yet two
  // addresses that differ in them are two addresses: each stays its own.
  std::array<char16_t, 256> plegados{};
  for (int byte = 0; byte < 256; ++byte) {
    const char crudo = static_cast<char>(byte);
    const QString caracter = DecodificarAnsi(QByteArrayView(&crudo, 1));
    const bool plegable = caracter.size() == 1 && caracter[0] != QChar::ReplacementCharacter;
    plegados[byte] = plegable ? caracter[0].toCaseFolded().unicode() : u'\0';
    canonico_[byte] = crudo;
    for (int anterior = 0; anterior < byte; ++anterior) {
      if (plegable && plegados[anterior] == plegados[byte]) {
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
  // Trimmed here as Recortar does, a call less for each of a million keys.
  qsizetype desde = 0;
  qsizetype hasta = texto.size();
  while (desde < hasta && texto[desde] == ' ') ++desde;
  while (hasta > desde && texto[hasta - 1] == ' ') --hasta;
  const QByteArrayView recortado = texto.sliced(desde, hasta - desde);
  const char* origen = recortado.data();
  qsizetype i = 0;
  if (asciiEnMayusculas_) {
    // Addresses are mostly ASCII: eight bytes at a time, lower-case letters
    // turned upper-case, as long as no byte has its high bit set.
    constexpr std::uint64_t kUnos = 0x0101010101010101u;
    constexpr std::uint64_t kAltos = 0x8080808080808080u;
    const auto plegar = [&](qsizetype desde) {
      std::uint64_t bloque;
      std::memcpy(&bloque, origen + desde, 8);
      if ((bloque & kAltos) != 0) return false;
      const std::uint64_t desdeA = bloque + (0x80 - 'a') * kUnos;     // high bit from 'a' up
      const std::uint64_t trasZ = bloque + (0x80 - 'z' - 1) * kUnos;  // high bit past 'z'
      bloque ^= ((desdeA ^ trasZ) & kAltos) >> 2;
      std::memcpy(destino + desde, &bloque, 8);
      return true;
    };
    while (i + 8 <= recortado.size() && plegar(i)) i += 8;
    // The last few bytes as the last eight, over some already folded (from
    // the same source bytes, so to the same result), instead of one by one.
    if (i < recortado.size() && i + 8 > recortado.size() && recortado.size() >= 8 &&
        plegar(recortado.size() - 8)) {
      i = recortado.size();
    }
  }
  for (; i < recortado.size(); ++i) {
    destino[i] = canonico_[static_cast<unsigned char>(origen[i])];
  }
  return recortado.size();
}

namespace {
constexpr std::uint64_t kMaximoClaves = 0xFFFFFFFEu;
}  // namespace

namespace {
__extension__ typedef unsigned __int128 Producto;

constexpr std::uint64_t kSemilla = 0xA0761D6478BD642Fu;
constexpr std::uint64_t kMezcla = 0xE7037ED1A0B428DBu;

// Both halves of the full product folded together: every input bit reaches
// the low bits (the slot) and the high ones (the mark) in one multiplication.
std::uint64_t Mezclar(std::uint64_t a, std::uint64_t b) {
  const Producto producto = static_cast<Producto>(a) * b;
  return static_cast<std::uint64_t>(producto) ^ static_cast<std::uint64_t>(producto >> 64);
}

std::uint64_t Leer8(const char* p) {
  std::uint64_t valor;
  std::memcpy(&valor, p, 8);
  return valor;
}

std::uint64_t Leer4(const char* p) {
  std::uint32_t valor;
  std::memcpy(&valor, p, 4);
  return valor;
}
}  // namespace

// Keys are addresses of a few dozen bytes: a general-purpose byte hash spends
// more on its setup and tail than on them, so they are read in whole words,
// the shorter tails as two overlapping words.
std::uint64_t ConjuntoClaves::Hash(std::string_view clave) {
  const char* p = clave.data();
  std::size_t n = clave.size();
  std::uint64_t h = kSemilla ^ Mezclar(n ^ kMezcla, kSemilla);
  for (; n > 16; n -= 16, p += 16) h = Mezclar(Leer8(p) ^ kMezcla, Leer8(p + 8) ^ h);
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  if (n >= 8) {
    a = Leer8(p);
    b = Leer8(p + n - 8);
  } else if (n >= 4) {
    a = Leer4(p);
    b = Leer4(p + n - 4);
  } else if (n > 0) {
    a = static_cast<std::uint64_t>(static_cast<unsigned char>(p[0])) << 16 |
        static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8 |
        static_cast<unsigned char>(p[n - 1]);
  }
  return Mezclar(a ^ kMezcla ^ clave.size(), b ^ h);
}

std::size_t ConjuntoClaves::Buscar(std::string_view clave, std::uint64_t hash) const {
  const std::uint8_t marca = Marca(hash);
  for (std::size_t i = hash & mascara_;; i = (i + 1) & mascara_) {
    const std::uint8_t enRanura = marcas_[i];
    if (enRanura == 0) return i;
    if (enRanura == marca && ClaveEn(ranuras_[i]) == clave) return i;
  }
}

void ConjuntoClaves::Crecer() {
  const std::size_t tamano = ranuras_.empty() ? 1024 : ranuras_.size() * 2;
  marcas_.assign(tamano + kGrupo, 0);
  ranuras_.assign(tamano, 0);
  mascara_ = tamano - 1;
  // The keys are read again in the order they are held, not in the old
  // table's, so that the block streams through the cache; they are distinct,
  // so each goes to the first free slot of its run.
  for (std::uint64_t inicio = 0; inicio < claves_.size();) {
    const std::string_view clave = ClaveEn(inicio);
    const std::uint64_t hash = Hash(clave);
    std::size_t i = hash & mascara_;
    while (marcas_[i] != 0) i = (i + 1) & mascara_;
    Marcar(i, Marca(hash));
    ranuras_[i] = inicio;
    inicio += sizeof(std::uint64_t) + clave.size();
  }
}

void ConjuntoClaves::Marcar(std::size_t i, std::uint8_t marca) {
  marcas_[i] = marca;
  if (i < kGrupo) marcas_[ranuras_.size() + i] = marca;
}

void ConjuntoClaves::Agregar(std::string_view clave) {
  // At most half full, so that a miss ends after a short run of slots.
  if (2 * (Cuantas() + 1) > ranuras_.size()) Crecer();
  const std::uint64_t hash = Hash(clave);
  const std::size_t i = Buscar(clave, hash);
  if (marcas_[i] != 0) return;
  if (Cuantas() >= kMaximoClaves) {
    throw ErrorDesbordamiento(QStringLiteral("el número de direcciones solicitadas"));
  }
  Marcar(i, Marca(hash));
  ranuras_[i] = claves_.size();
  const std::uint64_t longitud = clave.size();
  const char* bytes = reinterpret_cast<const char*>(&longitud);
  claves_.insert(claves_.end(), bytes, bytes + sizeof longitud);
  claves_.insert(claves_.end(), clave.begin(), clave.end());
  ++cuantas_;
}

bool ConjuntoClaves::Contiene(std::string_view clave, std::uint64_t hash) const {
  if (marcas_.empty()) return false;
#if defined(__SSE2__)
  // The run of slots up to the first free one, sixteen marks at a time: a
  // key that is not there, most of them, costs a compare and one branch that
  // is nearly always taken the same way, not a branch per slot.
  const __m128i marca = _mm_set1_epi8(static_cast<char>(Marca(hash)));
  const __m128i libre = _mm_setzero_si128();
  for (std::size_t i = hash & mascara_;; i = (i + kGrupo) & mascara_) {
    const __m128i grupo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(marcas_.data() + i));
    const unsigned libres = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(grupo, libre)));
    // The slots before the first free one; all sixteen when none is free.
    const unsigned enRun = (libres & (0u - libres)) - 1u;
    for (unsigned iguales =
             static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(grupo, marca))) & enRun;
         iguales != 0; iguales &= iguales - 1) {
      const std::size_t j = (i + static_cast<std::size_t>(std::countr_zero(iguales))) & mascara_;
      if (ClaveEn(ranuras_[j]) == clave) return true;
    }
    if (libres != 0) return false;
  }
#else
  return marcas_[Buscar(clave, hash)] != 0;
#endif
}
