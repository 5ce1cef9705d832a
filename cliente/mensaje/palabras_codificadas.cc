#include "cliente/mensaje/palabras_codificadas.h"

#include <QList>
#include <algorithm>
#include <tuple>
#include <vector>

namespace {

constexpr qsizetype kMarco = 12;  // "=?UTF-8?B?" and "?="

// RFC 2047's safe characters in a Q word of a display name (section 5 (3)),
// which are safe in any other header as well.
bool VaTalCual(unsigned char b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '!' ||
         b == '*' || b == '+' || b == '-' || b == '/';
}

// The text to encode, with what choosing the ends of its encoded-words needs:
// how many UTF-8 bytes and Q characters come before each character, and how
// many runs of non-space characters end before it.
class Tramo {
 public:
  explicit Tramo(const QString& texto) : utf8_(texto.toUtf8()) {
    bytes_.push_back(0);
    q_.push_back(0);
    // QString::toUtf8 writes well-formed UTF-8, so each lead byte tells its
    // character's length.
    for (qsizetype i = 0; i < utf8_.size();) {
      const auto inicial = static_cast<unsigned char>(utf8_[i]);
      const qsizetype largo = inicial < 0x80 ? 1 : inicial < 0xe0 ? 2 : inicial < 0xf0 ? 3 : 4;
      qsizetype q = 0;
      for (qsizetype j = i; j < i + largo; ++j) {
        const auto octeto = static_cast<unsigned char>(utf8_[j]);
        q += VaTalCual(octeto) || octeto == ' ' ? 1 : 3;
      }
      i += largo;
      bytes_.push_back(i);
      q_.push_back(q_.back() + q);
      blancos_.push_back(inicial == ' ' || inicial == '\t');
    }
    const std::size_t total = blancos_.size();
    finales_.assign(total + 1, 0);
    for (std::size_t i = 0; i < total; ++i) {
      const bool acaba = !blancos_[i] && (i + 1 == total || blancos_[i + 1]);
      finales_[i + 1] = finales_[i] + (acaba ? 1 : 0);
    }
  }

  std::size_t Total() const { return blancos_.size(); }
  bool Blanco(std::size_t i) const { return blancos_[i]; }

  // Whether a word ending at `hasta` keeps every run of non-space characters
  // whole.
  bool EntrePalabras(std::size_t hasta) const {
    return hasta == Total() || blancos_[hasta] || blancos_[hasta - 1];
  }
  // How many runs of non-space characters end inside [desde, hasta).
  qsizetype Enteras(std::size_t desde, std::size_t hasta) const {
    return finales_[hasta] - finales_[desde];
  }

  // Whether [desde, hasta) may go as a B word: the last word of the run may end
  // in padding, any other must fill whole base64 groups.
  bool PuedeSerB(std::size_t desde, std::size_t hasta) const {
    return hasta == Total() || (bytes_[hasta] - bytes_[desde]) % 3 == 0;
  }
  qsizetype LargoB(std::size_t desde, std::size_t hasta) const {
    return kMarco + (bytes_[hasta] - bytes_[desde] + 2) / 3 * 4;
  }
  qsizetype LargoQ(std::size_t desde, std::size_t hasta) const {
    return kMarco + q_[hasta] - q_[desde];
  }
  qsizetype Largo(std::size_t desde, std::size_t hasta, bool b) const {
    return b ? LargoB(desde, hasta) : LargoQ(desde, hasta);
  }

  QByteArray Palabra(std::size_t desde, std::size_t hasta, bool b) const {
    const QByteArray utf8 = utf8_.mid(bytes_[desde], bytes_[hasta] - bytes_[desde]);
    if (b) return "=?UTF-8?B?" + utf8.toBase64() + "?=";
    QByteArray q = "=?UTF-8?Q?";
    for (const char c : utf8) {
      const auto octeto = static_cast<unsigned char>(c);
      if (octeto == ' ') {
        q += '_';
      } else if (VaTalCual(octeto)) {
        q += c;
      } else {
        q += '=' + QByteArray::number(octeto, 16).toUpper().rightJustified(2, '0');
      }
    }
    return q + "?=";
  }

 private:
  QByteArray utf8_;
  std::vector<qsizetype> bytes_;    // UTF-8 bytes before each character
  std::vector<qsizetype> q_;        // Q characters before each character
  std::vector<bool> blancos_;       // whether each character is a space or a tab
  std::vector<qsizetype> finales_;  // runs of non-space characters ended before each
};

struct Eleccion {
  std::size_t Hasta = 0;  // equal to `desde` when nothing fits
  bool B = false;
};

// The word that starts at `desde` and best uses `libre` characters. With
// `entrePalabras`, one that ends on white space: the one that takes the most
// runs of non-space characters, then one after which the next run can still
// go whole in a word of its own (white space shifts where base64 groups end),
// then a B word over a Q word, then the longest. Otherwise, for a run too long
// for any word, a piece of that run: a B word over a Q word, then the longest.
Eleccion Elegir(const Tramo& tramo, std::size_t desde, qsizetype libre, bool entrePalabras,
                bool mirarAdelante = true) {
  Eleccion mejor{desde, false};
  const qsizetype maximo = std::min(libre, kPalabraCodificada);
  auto clave = [&](const Eleccion& e) {
    if (!entrePalabras) return std::make_tuple(qsizetype{0}, false, e.B, e.Hasta);
    const bool siguienteEntera =
        !mirarAdelante || e.Hasta == tramo.Total() ||
        Elegir(tramo, e.Hasta, kPalabraCodificada, true, false).Hasta != e.Hasta;
    return std::make_tuple(tramo.Enteras(desde, e.Hasta), siguienteEntera, e.B, e.Hasta);
  };
  auto mejorClave = clave(mejor);
  for (std::size_t hasta = desde + 1; hasta <= tramo.Total(); ++hasta) {
    const bool cabeB = tramo.LargoB(desde, hasta) <= maximo;
    const bool cabeQ = tramo.LargoQ(desde, hasta) <= maximo;
    if ((!cabeB && !cabeQ) || (!entrePalabras && tramo.Enteras(desde, hasta - 1) > 0)) break;
    if (entrePalabras && (!tramo.EntrePalabras(hasta) ||
                          (tramo.Enteras(desde, hasta) == 0 && hasta != tramo.Total()))) {
      continue;
    }
    const Eleccion e{hasta, cabeB && tramo.PuedeSerB(desde, hasta)};
    if (!e.B && !cabeQ) continue;
    const auto claveE = clave(e);
    if (mejor.Hasta == desde || claveE > mejorClave) {
      mejor = e;
      mejorClave = claveE;
    }
  }
  return mejor;
}

}  // namespace

void AnadirCodificado(Plegador& plegador, const QByteArray& espacio, const QString& texto,
                      bool llenarPrimeraLinea) {
  const Tramo tramo(texto);
  QByteArray separador = espacio;
  for (std::size_t desde = 0; desde < tramo.Total();) {
    // Whole runs of non-space characters on this line, else on the next; a
    // run that fits in no word is cut, filling the lines from here.
    const bool alPrincipio = llenarPrimeraLinea && plegador.Vacio();
    Eleccion e = Elegir(tramo, desde, plegador.Libre(separador), true);
    if (e.Hasta == desde && !plegador.LineaNueva() && !alPrincipio) {
      const Eleccion siguiente = Elegir(tramo, desde, Plegador::LibreEnLineaNueva(separador), true);
      if (siguiente.Hasta != desde) {
        plegador.Plegar();
        e = siguiente;
      }
    }
    if (e.Hasta == desde) {
      // The white space in front of a word can leave it no whole base64
      // groups and too long as a Q word: then it goes in a word of its own.
      std::size_t palabra = desde;
      while (palabra < tramo.Total() && tramo.Blanco(palabra)) ++palabra;
      const bool b = palabra < tramo.Total() && tramo.PuedeSerB(desde, palabra);
      if (palabra > desde && palabra < tramo.Total() &&
          tramo.Largo(desde, palabra, b) <= kPalabraCodificada &&
          !(alPrincipio && tramo.Largo(desde, palabra, b) > plegador.Libre(separador)) &&
          Elegir(tramo, palabra, Plegador::LibreEnLineaNueva(" "), true).Hasta != palabra) {
        if (tramo.Largo(desde, palabra, b) > plegador.Libre(separador)) plegador.Plegar();
        e = {palabra, b};
      }
    }
    if (e.Hasta == desde) e = Elegir(tramo, desde, plegador.Libre(separador), false);
    if (e.Hasta == desde) {
      plegador.Plegar();
      e = Elegir(tramo, desde, Plegador::LibreEnLineaNueva(separador), false);
    }
    plegador.Poner(separador, tramo.Palabra(desde, e.Hasta, e.B));
    desde = e.Hasta;
    separador = " ";
  }
}

QByteArray PalabraUnica(const QString& texto) {
  const Tramo tramo(texto);
  const std::size_t total = tramo.Total();
  const qsizetype b = tramo.LargoB(0, total);
  return tramo.Palabra(0, total, b <= kPalabraCodificada || b <= tramo.LargoQ(0, total));
}
