#include "listcleaner/claves_solicitud.h"

#include <QChar>
#include <QString>
#include <algorithm>
#include <bit>
#include <cstring>

#include "common/error.h"
#include "common/palabra_bytes.h"
#include "common/texto.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

PlegadoClave::PlegadoClave(Codificacion codificacion) : codificacion_(codificacion) {
  // UTF-8 needs no table.
  if (codificacion_ == Codificacion::Utf8) return;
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
    if (plegable) canonicoDe_.emplace_back(plegados[byte], canonico_[byte]);
  }
  std::sort(canonicoDe_.begin(), canonicoDe_.end());
  canonicoDe_.erase(std::unique(canonicoDe_.begin(), canonicoDe_.end()), canonicoDe_.end());
  // The shortcut for ASCII text holds only if the table says the same.
  asciiEnMayusculas_ = true;
  for (int byte = 0; byte < 128; ++byte) {
    const int mayuscula = byte >= 'a' && byte <= 'z' ? byte - 'a' + 'A' : byte;
    if (canonico_[byte] != static_cast<char>(mayuscula)) asciiEnMayusculas_ = false;
  }
}

void PlegadoClave::Clave(QByteArrayView texto, std::string& clave) const {
  clave.resize(static_cast<std::size_t>(MaximoClave(texto.size())));
  clave.resize(static_cast<std::size_t>(Clave(texto, clave.data())));
}

qsizetype PlegadoClave::Clave(QByteArrayView texto, char* destino) const {
  // Trimmed here as Recortar does, a call less for each of a million keys.
  qsizetype desde = 0;
  qsizetype hasta = texto.size();
  while (desde < hasta && texto[desde] == ' ') ++desde;
  while (hasta > desde && texto[hasta - 1] == ' ') --hasta;
  const QByteArrayView recortado = texto.sliced(desde, hasta - desde);
  const char* origen = recortado.data();
  const bool utf8 = codificacion_ == Codificacion::Utf8;
  qsizetype i = 0;
  // In UTF-8 an ASCII byte is its own character, folded to upper case as the
  // Windows-1252 table does.
  if (utf8 || asciiEnMayusculas_) {
    // Addresses are mostly ASCII: eight bytes at a time, lower-case letters
    // turned upper-case, as long as no byte has its high bit set.
    const auto plegar = [&](qsizetype desde) {
      std::uint64_t bloque = LeerPalabra(origen + desde);
      if (HayBytesAltos(bloque)) return false;
      const std::uint64_t desdeA = bloque + RepetirByte(0x80 - 'a');     // high bit from 'a' up
      const std::uint64_t trasZ = bloque + RepetirByte(0x80 - 'z' - 1);  // high bit past 'z'
      bloque ^= ((desdeA ^ trasZ) & kPalabraAltos) >> 2;
      EscribirPalabra(destino + desde, bloque);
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
  if (utf8) return i == recortado.size() ? i : ClaveUtf8(recortado, i, destino);
  for (; i < recortado.size(); ++i) {
    destino[i] = canonico_[static_cast<unsigned char>(origen[i])];
  }
  return recortado.size();
}

namespace {

// The character that starts at `p`, and in `longitud` how many bytes it
// takes; -1 when no valid UTF-8 character starts there.
char32_t DecodificarUtf8(const unsigned char* p, const unsigned char* fin, int& longitud) {
  const unsigned char c = p[0];
  unsigned char minimo = 0x80;
  unsigned char maximo = 0xBF;
  char32_t punto;
  if (c >= 0xC2 && c <= 0xDF) {
    longitud = 2;
    punto = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    longitud = 3;
    punto = c & 0x0F;
    if (c == 0xE0) minimo = 0xA0;
    if (c == 0xED) maximo = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    longitud = 4;
    punto = c & 0x07;
    if (c == 0xF0) minimo = 0x90;
    if (c == 0xF4) maximo = 0x8F;
  } else {
    return static_cast<char32_t>(-1);
  }
  if (fin - p < longitud) return static_cast<char32_t>(-1);
  for (int k = 1; k < longitud; ++k) {
    if (p[k] < minimo || p[k] > maximo) return static_cast<char32_t>(-1);
    minimo = 0x80;
    maximo = 0xBF;
    punto = punto << 6 | (p[k] & 0x3F);
  }
  return punto;
}

int CodificarUtf8(char32_t punto, char* destino) {
  if (punto < 0x800) {
    destino[0] = static_cast<char>(0xC0 | punto >> 6);
    destino[1] = static_cast<char>(0x80 | (punto & 0x3F));
    return 2;
  }
  if (punto < 0x10000) {
    destino[0] = static_cast<char>(0xE0 | punto >> 12);
    destino[1] = static_cast<char>(0x80 | (punto >> 6 & 0x3F));
    destino[2] = static_cast<char>(0x80 | (punto & 0x3F));
    return 3;
  }
  destino[0] = static_cast<char>(0xF0 | punto >> 18);
  destino[1] = static_cast<char>(0x80 | (punto >> 12 & 0x3F));
  destino[2] = static_cast<char>(0x80 | (punto >> 6 & 0x3F));
  destino[3] = static_cast<char>(0x80 | (punto & 0x3F));
  return 4;
}

char MayusculaAscii(char32_t c) {
  return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
}

}  // namespace

qsizetype PlegadoClave::ClaveUtf8(QByteArrayView texto, qsizetype desde, char* destino) const {
  const auto* p = reinterpret_cast<const unsigned char*>(texto.data()) + desde;
  const auto* const fin = reinterpret_cast<const unsigned char*>(texto.data()) + texto.size();
  char* escrito = destino + desde;
  while (p < fin) {
    if (*p < 0x80) {
      *escrito++ = MayusculaAscii(*p++);
      continue;
    }
    int longitud = 1;
    const char32_t punto = DecodificarUtf8(p, fin, longitud);
    if (punto == static_cast<char32_t>(-1)) {
      *escrito++ = static_cast<char>(*p++);
      continue;
    }
    // Folding is Qt's simple case folding, the one its comparison uses. A
    // character that folds into ASCII (the Kelvin sign to "k") takes the
    // form that ASCII letters take here, upper case.
    const char32_t plegado = QChar::toCaseFolded(punto);
    if (plegado < 0x80) {
      *escrito++ = MayusculaAscii(plegado);
    } else {
      escrito += CodificarUtf8(plegado, escrito);
    }
    p += longitud;
  }
  return escrito - destino;
}

bool PlegadoClave::ClaveDesde(QByteArrayView texto, Codificacion origen, std::string& clave) const {
  if (origen == codificacion_) {
    Clave(texto, clave);
    return true;
  }
  const QByteArrayView recortado = Recortar(texto);
  if (codificacion_ == Codificacion::Utf8) {
    // Every Windows-1252 character is in Unicode; only the undefined bytes,
    // which decode to U+FFFD, stand for none.
    const QString decodificado = DecodificarAnsi(recortado);
    if (decodificado.contains(QChar::ReplacementCharacter)) return false;
    Clave(decodificado.toUtf8(), clave);
    return true;
  }
  // Matched by folded form, not by the character itself: the long s "ſ"
  // is no Windows-1252 character, yet it reads as "s" apart from case, and
  // the Greek "Μ" as the micro sign "µ".
  // Decoded in place rather than through a QString: a list's requests are
  // many, and each would cost two allocations.
  clave.clear();
  const auto* p = reinterpret_cast<const unsigned char*>(recortado.data());
  const auto* const fin = p + recortado.size();
  while (p < fin) {
    if (*p < 0x80) {
      clave.push_back(canonico_[*p++]);
      continue;
    }
    int longitud = 1;
    const char32_t punto = DecodificarUtf8(p, fin, longitud);
    if (punto == static_cast<char32_t>(-1)) return false;
    const char32_t plegado = QChar::toCaseFolded(punto);
    const auto encontrado = std::lower_bound(
        canonicoDe_.begin(), canonicoDe_.end(), plegado,
        [](const std::pair<char32_t, char>& par, char32_t buscado) { return par.first < buscado; });
    if (encontrado == canonicoDe_.end() || encontrado->first != plegado) return false;
    clave.push_back(encontrado->second);
    p += longitud;
  }
  return true;
}

bool EsAscii(QByteArrayView texto) {
  qsizetype i = 0;
  for (; i + 8 <= texto.size(); i += 8) {
    if (HayBytesAltos(LeerPalabra(texto.data() + i))) return false;
  }
  for (; i < texto.size(); ++i) {
    if (static_cast<unsigned char>(texto[i]) >= 0x80) return false;
  }
  return true;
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
  for (; n > 16; n -= 16, p += 16) h = Mezclar(LeerPalabra(p) ^ kMezcla, LeerPalabra(p + 8) ^ h);
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  if (n >= 8) {
    a = LeerPalabra(p);
    b = LeerPalabra(p + n - 8);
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
