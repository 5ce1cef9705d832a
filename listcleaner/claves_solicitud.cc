#include "listcleaner/claves_solicitud.h"

#include <QString>
#include <cstring>
#include <functional>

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
}

void PlegadoAnsi::Clave(QByteArrayView texto, std::string& clave) const {
  const QByteArrayView recortado = Recortar(texto);
  clave.resize(static_cast<std::size_t>(recortado.size()));
  const char* origen = recortado.data();
  for (std::size_t i = 0; i < clave.size(); ++i) {
    clave[i] = canonico_[static_cast<unsigned char>(origen[i])];
  }
}

namespace {
std::uint64_t Hash(std::string_view clave) { return std::hash<std::string_view>{}(clave); }
}  // namespace

std::size_t ConjuntoClaves::Buscar(std::string_view clave, std::uint64_t hash) const {
  const std::size_t mascara = ranuras_.size() - 1;
  for (std::size_t i = hash & mascara;; i = (i + 1) & mascara) {
    const Ranura& ranura = ranuras_[i];
    if (ranura.Desplazamiento == 0) return i;
    if (ranura.Hash == hash && ranura.Largo == clave.size() &&
        std::memcmp(claves_.data() + ranura.Desplazamiento - 1, clave.data(), clave.size()) == 0) {
      return i;
    }
  }
}

void ConjuntoClaves::Crecer() {
  std::vector<Ranura> viejas = std::move(ranuras_);
  ranuras_.assign(viejas.empty() ? 1024 : viejas.size() * 2, Ranura{});
  const std::size_t mascara = ranuras_.size() - 1;
  for (const Ranura& ranura : viejas) {
    if (ranura.Desplazamiento == 0) continue;
    std::size_t i = ranura.Hash & mascara;
    while (ranuras_[i].Desplazamiento != 0) i = (i + 1) & mascara;
    ranuras_[i] = ranura;
  }
}

void ConjuntoClaves::Agregar(std::string_view clave) {
  // At most half full, so that a miss ends after a short run of slots.
  if (2 * (cuantas_ + 1) > ranuras_.size()) Crecer();
  const std::uint64_t hash = Hash(clave);
  Ranura& ranura = ranuras_[Buscar(clave, hash)];
  if (ranura.Desplazamiento != 0) return;
  ranura.Hash = hash;
  ranura.Desplazamiento = claves_.size() + 1;
  ranura.Largo = clave.size();
  claves_.insert(claves_.end(), clave.begin(), clave.end());
  ++cuantas_;
}

bool ConjuntoClaves::Contiene(std::string_view clave) const {
  if (cuantas_ == 0) return false;
  return ranuras_[Buscar(clave, Hash(clave))].Desplazamiento != 0;
}
