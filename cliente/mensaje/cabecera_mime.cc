#include "cliente/mensaje/cabecera_mime.h"

#include <algorithm>

#include "cliente/mensaje/palabras_codificadas.h"
#include "cliente/mensaje/plegador.h"

// GMime's own header encoder writes encoded-words past RFC 2047's 75
// characters, ends base64 words in padding right before another encoded-word
// (which its own reader then cuts short) and splits a short display name in
// the middle of a word to fill a line (which Python's reader shows with a
// space in it). So the headers that carry the operator's text are written
// here, and GMime keeps the rest of the message.

namespace {

bool EsBlanco(QChar c) { return c == u' ' || c == u'\t'; }

struct Palabra {
  QString Espacio;  // the white space in front of it
  QString Texto;
};

// `texto` cut at its white space (spaces and tabs).
struct Troceado {
  std::vector<Palabra> Palabras;
  QString Final;  // the white space after the last word
};

Troceado Trocear(const QString& texto) {
  Troceado t;
  qsizetype i = 0;
  while (i < texto.size()) {
    const qsizetype inicio = i;
    while (i < texto.size() && EsBlanco(texto[i])) ++i;
    const qsizetype palabra = i;
    while (i < texto.size() && !EsBlanco(texto[i])) ++i;
    if (i > palabra) {
      t.Palabras.push_back({texto.mid(inicio, palabra - inicio), texto.mid(palabra, i - palabra)});
    } else {
      t.Final = texto.mid(inicio);
    }
  }
  return t;
}

bool EsAsciiImprimible(const QString& texto) {
  return std::all_of(texto.begin(), texto.end(),
                     [](QChar c) { return c.unicode() >= 0x21 && c.unicode() <= 0x7e; });
}

// Whether a word may go as it is: printable ASCII that fits on a folded line
// and that no reader would take for an encoded-word.
bool TalCual(const QString& palabra) {
  return EsAsciiImprimible(palabra) && palabra.size() <= kLineaCabecera - 1 &&
         !palabra.contains(u"=?");
}

// RFC 5322's atext: what a display name may hold outside quotes.
bool EsAtomo(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
         (u < 0x80 && QByteArrayView("!#$%&'*+-/=?^_`{|}~").contains(static_cast<char>(u)));
}

bool SoloAtomos(const QString& palabra) {
  return std::all_of(palabra.begin(), palabra.end(), EsAtomo);
}

// GMime keeps the line break of a fold inside a display name, unless the fold
// is between two encoded-words; Python keeps a space between two
// encoded-words of a display name, which RFC 2047 and GMime drop, and makes
// each run of white space inside one a single space. So a name goes on one
// line in a form that both read alike: as it is, quoted or as one
// encoded-word; only a name too long for all of those is cut into
// encoded-words.
void AnadirNombre(Plegador& plegador, const QString& nombre) {
  auto enUnaLinea = [&](const QByteArray& forma) {
    if (forma.isEmpty() || forma.size() > Plegador::LibreEnLineaNueva(" ")) return false;
    if (forma.size() > plegador.Libre(" ")) plegador.Plegar();
    plegador.Poner(" ", forma);
    return true;
  };
  const Troceado t = Trocear(nombre);
  const bool atomos =
      t.Final.isEmpty() && std::all_of(t.Palabras.begin(), t.Palabras.end(), [&](const Palabra& p) {
        return TalCual(p.Texto) && SoloAtomos(p.Texto) &&
               p.Espacio == (&p == &t.Palabras.front() ? u"" : u" ");
      });
  if (atomos && enUnaLinea(nombre.toLatin1())) return;
  // A quoted string keeps tabs and runs of spaces for every reader. Many
  // readers decode an encoded-word even inside quotes.
  const bool ascii = std::all_of(nombre.begin(), nombre.end(), [](QChar c) {
    return (c.unicode() >= 0x20 && c.unicode() <= 0x7e) || c == u'\t';
  });
  if (ascii && !nombre.contains(u"=?")) {
    QByteArray citado = nombre.toLatin1();
    citado.replace('\\', "\\\\").replace('"', "\\\"");
    if (enUnaLinea('"' + citado + '"')) return;
  }
  const QByteArray unica = PalabraUnica(nombre);
  if (unica.size() <= kPalabraCodificada && enUnaLinea(unica)) return;
  AnadirCodificado(plegador, " ", nombre);
}

}  // namespace

QByteArray ValorTextoLibre(const QByteArray& nombre, const QString& texto) {
  const Troceado t = Trocear(texto);
  const std::vector<Palabra>& palabras = t.Palabras;
  Plegador plegador(nombre);
  if (palabras.empty()) {
    if (!t.Final.isEmpty()) AnadirCodificado(plegador, " ", t.Final, true);
    return plegador.Valor();
  }
  // White space at either end goes inside an encoded-word: readers drop it
  // from plain text. A first word goes as it is only when it fits after
  // "Nombre: ": folded onto the next line, it would be read with a space in
  // front of it, and encoded it can be cut to start the first line.
  auto talCual = [&](std::size_t i) {
    return TalCual(palabras[i].Texto) &&
           !(i == 0 &&
             (!palabras[0].Espacio.isEmpty() || palabras[0].Texto.size() > plegador.Libre(" "))) &&
           !(i + 1 == palabras.size() && !t.Final.isEmpty());
  };
  for (std::size_t i = 0; i < palabras.size();) {
    const QByteArray espacio = i == 0 ? QByteArray(" ") : palabras[i].Espacio.toLatin1();
    if (talCual(i)) {
      plegador.Anadir(espacio, palabras[i].Texto.toLatin1());
      ++i;
      continue;
    }
    // A run of words that cannot go as they are, with the white space
    // between them.
    QString tramo = (i == 0 ? palabras[0].Espacio : QString()) + palabras[i].Texto;
    for (++i; i < palabras.size() && !talCual(i); ++i) {
      tramo += palabras[i].Espacio + palabras[i].Texto;
    }
    if (i == palabras.size()) tramo += t.Final;
    AnadirCodificado(plegador, espacio, tramo, true);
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
