#include "cliente/mensaje/parametros_mime.h"

#include <QList>
#include <algorithm>

#include "cliente/mensaje/plegador.h"

namespace {

// A token holds none of RFC 2045's tspecials. Nor, here, an apostrophe:
// Python's reader takes a bare value with two of them for RFC 2231's
// "charset'language'text".
bool EsToken(const QString& valor) {
  return !valor.isEmpty() && std::all_of(valor.begin(), valor.end(), [](QChar c) {
    return c.unicode() > 0x20 && c.unicode() < 0x7f &&
           !QByteArrayView("()<>@,;:\\\"/[]?='").contains(static_cast<char>(c.unicode()));
  });
}

bool EsAsciiImprimible(const QString& valor) {
  return std::all_of(valor.begin(), valor.end(),
                     [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f; });
}

// RFC 5987's attr-char: what an extended value holds without a "%" escape.
bool VaSinEscapar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         QByteArrayView("!#$&+-.^_`|~").contains(static_cast<char>(c));
}

// `valor` character by character, each one escaped for an extended value.
std::vector<QByteArray> Escapados(const QString& valor) {
  std::vector<QByteArray> escapados;
  for (const char32_t c : valor.toUcs4()) {
    QByteArray escapado;
    for (const char b : QString::fromUcs4(&c, 1).toUtf8()) {
      const auto octeto = static_cast<unsigned char>(b);
      escapado += VaSinEscapar(octeto)
                      ? QByteArray(1, b)
                      : '%' + QByteArray::number(octeto, 16).toUpper().rightJustified(2, '0');
    }
    escapados.push_back(escapado);
  }
  return escapados;
}

// The parameter as the pieces that go on a line each, the last without the
// ";" that follows all but the header's last parameter.
std::vector<QByteArray> Piezas(const ParametroMime& p) {
  const qsizetype libre = Plegador::LibreEnLineaNueva(" ") - 1;  // and the ";"
  if (EsToken(p.Valor) && p.Nombre.size() + 1 + p.Valor.size() <= libre) {
    return {p.Nombre + '=' + p.Valor.toLatin1()};
  }
  // Most readers decode an encoded-word even inside quotes, where RFC 2047
  // allows none: "=?UTF-8?B?SGk=?=" would be shown as "Hi". The extended
  // form is never decoded that way.
  if (EsAsciiImprimible(p.Valor) && !p.Valor.contains(u"=?")) {
    QByteArray citado = p.Valor.toLatin1();
    citado.replace('\\', "\\\\").replace('"', "\\\"");
    const QByteArray pieza = p.Nombre + "=\"" + citado + '"';
    if (pieza.size() <= libre) return {pieza};
  }
  const std::vector<QByteArray> escapados = Escapados(p.Valor);
  QByteArray entero = p.Nombre + "*=UTF-8''";
  for (const QByteArray& e : escapados) entero += e;
  if (entero.size() <= libre) return {entero};
  std::vector<QByteArray> piezas;
  std::size_t i = 0;
  do {
    QByteArray pieza = p.Nombre + '*' + QByteArray::number(piezas.size()) + "*=";
    if (piezas.empty()) pieza += "UTF-8''";
    // At least one character per section, however long its escape.
    do {
      pieza += escapados[i++];
    } while (i < escapados.size() && pieza.size() + escapados[i].size() <= libre);
    piezas.push_back(pieza);
  } while (i < escapados.size());
  return piezas;
}

}  // namespace

QByteArray ValorConParametros(const QByteArray& nombre, const QByteArray& valor,
                              const std::vector<ParametroMime>& parametros) {
  std::vector<QByteArray> piezas{valor};
  for (const ParametroMime& p : parametros) {
    for (const QByteArray& pieza : Piezas(p)) piezas.push_back(pieza);
  }
  Plegador plegador(nombre);
  for (std::size_t i = 0; i < piezas.size(); ++i) {
    plegador.Anadir(" ", i + 1 < piezas.size() ? piezas[i] + ';' : piezas[i]);
  }
  return plegador.Valor();
}
