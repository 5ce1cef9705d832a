#include "cliente/mensaje/cabecera_mime.h"

#include <algorithm>

// GMime's own header encoder writes encoded-words past RFC 2047's 75
// characters (300 "ñ" became B-words of 116 on lines of 125), mixes "?b?"
// and "?B?", and writes a display name with quotes as a quoted string cut
// around an encoded-word, which readers take in different ways. So the
// headers that carry the operator's text are written here, and GMime keeps
// the rest of the message.

namespace {

constexpr qsizetype kLinea = 78;
constexpr qsizetype kPalabra = 75;
constexpr char kInicioCodificada[] = "=?UTF-8?B?";
constexpr char kFinCodificada[] = "?=";
constexpr qsizetype kMarcoCodificada = sizeof kInicioCodificada - 1 + sizeof kFinCodificada - 1;

// How many bytes of `utf8` from `desde` the next encoded-word takes: the most
// whole UTF-8 sequences that fit in `maximo`, or, when text is left for
// another word, the most that also fill whole base64 groups. GMime's reader
// joins adjacent encoded-words before decoding and drops whatever follows one
// that ends in "=", so only the last word of a run may end so.
qsizetype Corte(const QByteArray& utf8, qsizetype desde, qsizetype maximo) {
  qsizetype fin = desde;
  qsizetype sinRelleno = 0;
  while (fin < utf8.size()) {
    const auto c = static_cast<unsigned char>(utf8[fin]);
    const qsizetype largo = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    if (fin + largo - desde > maximo) break;
    fin += largo;
    if ((fin - desde) % 3 == 0) sinRelleno = fin - desde;
  }
  return fin == utf8.size() || sinRelleno == 0 ? fin - desde : sinRelleno;
}

// Builds a header value word by word, folding in front of a word that would
// pass the line's end. A fold goes in front of the white space before the
// word, so unfolding gives back the same text; it never leaves a line of
// white space alone.
class Plegador {
 public:
  explicit Plegador(const QByteArray& nombre) : columna_(nombre.size() + 1) {}

  void Anadir(const QByteArray& espacio, const QByteArray& palabra) {
    if (columna_ + espacio.size() + palabra.size() > kLinea && !lineaNueva_) Plegar();
    Poner(espacio, palabra);
  }

  // `utf8` as encoded-words, filling each line: a reader joins adjacent
  // encoded-words without the white space between them.
  void Codificar(QByteArray espacio, const QByteArray& utf8) {
    for (qsizetype hecho = 0; hecho < utf8.size();) {
      qsizetype cuantos = Corte(utf8, hecho, Cabe(espacio));
      if (cuantos == 0 && !lineaNueva_) {
        Plegar();
        cuantos = Corte(utf8, hecho, Cabe(espacio));
      }
      Poner(espacio, kInicioCodificada + utf8.mid(hecho, cuantos).toBase64() + kFinCodificada);
      hecho += cuantos;
      espacio = " ";
    }
  }

  QByteArray Valor() const { return valor_ + '\n'; }

 private:
  // How many bytes of text an encoded-word after `espacio` can hold on what
  // is left of the line: whole groups of three, as base64 writes them.
  qsizetype Cabe(const QByteArray& espacio) const {
    const qsizetype libre =
        std::min(kPalabra, kLinea - columna_ - espacio.size()) - kMarcoCodificada;
    return libre < 4 ? 0 : libre / 4 * 3;
  }

  void Plegar() {
    valor_ += '\n';
    columna_ = 0;
    lineaNueva_ = true;
  }

  void Poner(const QByteArray& espacio, const QByteArray& palabra) {
    valor_ += espacio + palabra;
    columna_ += espacio.size() + palabra.size();
    lineaNueva_ = false;
  }

  QByteArray valor_;
  qsizetype columna_;
  bool lineaNueva_ = false;
};

// True when the word cannot go as it is: it is not printable ASCII, it could
// not fit on a folded line, or a reader would take it for an encoded-word.
bool HayQueCodificar(const QString& palabra) {
  for (const QChar c : palabra) {
    if (c.unicode() < 0x21 || c.unicode() > 0x7e) return true;
  }
  return palabra.size() > kLinea - 1 || palabra.contains(u"=?");
}

struct Palabra {
  QString Espacio;  // the white space in front of it
  QString Texto;
};

std::vector<Palabra> Palabras(const QString& texto) {
  std::vector<Palabra> palabras;
  qsizetype i = 0;
  while (i < texto.size()) {
    const qsizetype inicio = i;
    while (i < texto.size() && texto[i] == u' ') ++i;
    const qsizetype palabra = i;
    while (i < texto.size() && texto[i] != u' ') ++i;
    if (i > palabra)
      palabras.push_back({texto.mid(inicio, palabra - inicio), texto.mid(palabra, i - palabra)});
  }
  return palabras;
}

// RFC 5322's atext: what a display name may hold outside quotes.
bool EsAtomo(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
         (u < 0x80 && QByteArrayView("!#$%&'*+-/=?^_`{|}~").contains(static_cast<char>(u)));
}

void AnadirNombre(Plegador& plegador, const QString& nombre) {
  bool atomos = true, ascii = true;
  for (const QChar c : nombre) {
    if (c.unicode() < 0x20 || c.unicode() > 0x7e) ascii = false;
    if (c != u' ' && !EsAtomo(c)) atomos = false;
  }
  const std::vector<Palabra> palabras = Palabras(nombre);
  if (atomos && std::none_of(palabras.begin(), palabras.end(),
                             [](const Palabra& p) { return HayQueCodificar(p.Texto); })) {
    for (const Palabra& p : palabras) plegador.Anadir(" ", p.Texto.toLatin1());
    return;
  }
  // Many readers decode an encoded-word even inside quotes.
  if (ascii && !nombre.contains(u"=?")) {
    QByteArray citado = nombre.toLatin1();
    citado.replace('\\', "\\\\").replace('"', "\\\"");
    citado = '"' + citado + '"';
    if (citado.size() <= kLinea - 1) {
      plegador.Anadir(" ", citado);
      return;
    }
  }
  plegador.Codificar(" ", nombre.toUtf8());
}

}  // namespace

QByteArray ValorTextoLibre(const QByteArray& nombre, const QString& texto) {
  const std::vector<Palabra> palabras = Palabras(texto);
  Plegador plegador(nombre);
  for (std::size_t i = 0; i < palabras.size();) {
    const QByteArray espacio = i == 0 ? QByteArray(" ") : palabras[i].Espacio.toLatin1();
    if (!HayQueCodificar(palabras[i].Texto)) {
      plegador.Anadir(espacio, palabras[i].Texto.toLatin1());
      ++i;
      continue;
    }
    QString tramo = palabras[i].Texto;
    for (++i; i < palabras.size() && HayQueCodificar(palabras[i].Texto); ++i) {
      tramo += palabras[i].Espacio + palabras[i].Texto;
    }
    plegador.Codificar(espacio, tramo.toUtf8());
  }
  return plegador.Valor();
}

QByteArray ValorBuzones(const QByteArray& nombre, const std::vector<Buzon>& buzones) {
  Plegador plegador(nombre);
  for (std::size_t i = 0; i < buzones.size(); ++i) {
    const QByteArray coma = i + 1 < buzones.size() ? "," : "";
    const QByteArray direccion = buzones[i].Direccion.toUtf8();
    if (buzones[i].Nombre.isEmpty()) {
      plegador.Anadir(" ", direccion + coma);
      continue;
    }
    AnadirNombre(plegador, buzones[i].Nombre);
    plegador.Anadir(" ", '<' + direccion + '>' + coma);
  }
  return plegador.Valor();
}
