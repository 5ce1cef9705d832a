#include "cliente/mensaje/buzon.h"

#include <QByteArrayView>
#include <QStringView>
#include <QUrl>

namespace {

bool EsAtext(QChar c) {
  // Tested before the cast, which would cut U+0141 down to 0x41 and let it pass as 'A'.
  if (c.unicode() > 0x7e) return false;
  const char a = static_cast<char>(c.unicode());
  return (a >= 'a' && a <= 'z') || (a >= 'A' && a <= 'Z') || (a >= '0' && a <= '9') ||
         QByteArrayView("!#$%&'*+-/=?^_`{|}~").contains(a);
}

bool EsDotAtom(const QString& texto) {
  if (texto.isEmpty() || texto.front() == u'.' || texto.back() == u'.') return false;
  QChar anterior;
  for (QChar c : texto) {
    if (c == u'.') {
      if (anterior == u'.') return false;
    } else if (!EsAtext(c)) {
      return false;
    }
    anterior = c;
  }
  return true;
}

bool EsCadenaEntreComillas(const QString& texto) {
  if (texto.size() < 2 || texto.front() != u'"' || texto.back() != u'"') return false;
  for (qsizetype i = 1; i + 1 < texto.size(); ++i) {
    const char16_t c = texto[i].unicode();
    if (c < 0x20 || c > 0x7e) return false;
    if (c == u'"') return false;
    if (c == u'\\') {
      ++i;
      // An escape needs a character of its own before the closing quote: in "a\" the backslash
      // would take that quote, so the text is refused.
      if (i + 1 >= texto.size() || texto[i].unicode() < 0x20 || texto[i].unicode() > 0x7e) {
        return false;
      }
    }
  }
  return true;
}

bool EsEtiquetaDominio(QStringView etiqueta) {
  if (etiqueta.isEmpty() || etiqueta.size() > 63) return false;
  if (etiqueta.front() == u'-' || etiqueta.back() == u'-') return false;
  for (QChar c : etiqueta) {
    const char16_t u = c.unicode();
    const bool valido =
        (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-';
    if (!valido) return false;
  }
  return true;
}

// The domain in ASCII (ACE form for an internationalised one), or empty when
// it is not a host name or an address literal.
QString DominioValido(const QString& dominio) {
  if (dominio.startsWith(u'[')) {
    if (dominio.size() < 3 || !dominio.endsWith(u']')) return {};
    for (qsizetype i = 1; i + 1 < dominio.size(); ++i) {
      const char16_t c = dominio[i].unicode();
      if (c < 0x21 || c > 0x7e || c == u'[' || c == u']' || c == u'\\') return {};
    }
    return dominio;
  }
  bool ascii = true;
  for (QChar c : dominio) ascii = ascii && c.unicode() < 0x80;
  const QString ace = ascii ? dominio : QString::fromLatin1(QUrl::toAce(dominio));
  // The limits on length apply to the ACE form, since that is what is returned. toAce gives an
  // empty result for a domain it cannot convert.
  if (ace.isEmpty() || ace.size() > 253) return {};
  // split keeps empty parts, so "example..org" and "example.org." each yield an empty label and
  // are refused.
  for (QStringView etiqueta : QStringView(ace).split(u'.')) {
    if (!EsEtiquetaDominio(etiqueta)) return {};
  }
  return ace;
}

std::optional<QString> DireccionValida(const QString& texto) {
  // The last @ divides the address because a quoted local part may hold others, as in
  // "a@b"@example.org. Position 0 means an empty local part and -1 no @ at all.
  const qsizetype arroba = texto.lastIndexOf(u'@');
  if (arroba <= 0) return std::nullopt;
  const QString local = texto.left(arroba);
  if (local.size() > 64 || !(EsDotAtom(local) || EsCadenaEntreComillas(local))) return std::nullopt;
  const QString dominio = DominioValido(texto.mid(arroba + 1));
  if (dominio.isEmpty()) return std::nullopt;
  return local + u'@' + dominio;
}

// Whether the unquoted parts of a display name (everything before the "<"
// that opens the address) are free of control characters, ":" and "<". A tab
// or a colon there is how an entry such as "ana@example.com<TAB>RCPT
// TO:<t@evil.example>" reads as a name for another address: the mail would
// go to the address at the end alone and the one the caller meant would be
// dropped without a word. Inside quotes they are plain text.
bool NombreSinComillasLimpio(QStringView nombre) {
  bool entreComillas = false;
  for (qsizetype i = 0; i < nombre.size(); ++i) {
    const char16_t c = nombre[i].unicode();
    if (entreComillas && c == u'\\') {
      ++i;
    } else if (c == u'"') {
      entreComillas = !entreComillas;
    } else if (!entreComillas && (c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 ||
                                  c == 0x2029 || c == u':' || c == u'<')) {
      return false;
    }
  }
  return true;
}

// A display name as written: quotes around it removed and its escapes undone.
QString NombreSinComillas(const QString& nombre) {
  if (nombre.size() < 2 || nombre.front() != u'"' || nombre.back() != u'"') return nombre;
  QString limpio;
  for (qsizetype i = 1; i + 1 < nombre.size(); ++i) {
    if (nombre[i] == u'\\' && i + 2 < nombre.size()) ++i;
    limpio.append(nombre[i]);
  }
  return limpio;
}

}  // namespace

std::optional<Buzon> AnalizarBuzon(const QString& texto) {
  const QString entrada = texto.trimmed();
  if (!entrada.endsWith(u'>')) {
    const auto direccion = DireccionValida(entrada);
    if (!direccion) return std::nullopt;
    return Buzon{QString(), *direccion};
  }
  // The first "<" outside a quoted name opens the address.
  bool entreComillas = false;
  qsizetype apertura = -1;
  for (qsizetype i = 0; i < entrada.size(); ++i) {
    const QChar c = entrada[i];
    if (entreComillas && c == u'\\') {
      ++i;
    } else if (c == u'"') {
      entreComillas = !entreComillas;
    } else if (!entreComillas && c == u'<') {
      apertura = i;
      break;
    }
  }
  if (apertura < 0) return std::nullopt;
  const QString nombre = entrada.left(apertura).trimmed();
  if (nombre.contains(u'>') || nombre.count(u'"') % 2 != 0) return std::nullopt;
  // The white space in front of the "<" counts too: a tab there is no more
  // what a caller types between a name and its address than one inside it.
  if (!NombreSinComillasLimpio(QStringView(entrada).left(apertura))) return std::nullopt;
  const auto direccion = DireccionValida(entrada.mid(apertura + 1, entrada.size() - apertura - 2));
  if (!direccion) return std::nullopt;
  return Buzon{NombreSinComillas(nombre), *direccion};
}
