/*
 * Each function builds a cleaned copy in one pass; those that drop or replace controls walk whole
 * code points, so surrogate pairs are not split.
 */
#include "cliente/mensaje/texto_mensaje.h"

#include <QList>

namespace {

bool EsControl(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

}  // namespace

QString NormalizarSaltos(const QString& texto) {
  QString resultado;
  resultado.reserve(texto.size());
  for (qsizetype i = 0; i < texto.size(); ++i) {
    const QChar c = texto[i];
    if (c == u'\n' || c == u'\r') {
      const QChar pareja = c == u'\n' ? u'\r' : u'\n';
      // Only the other character completes a pair: CR LF gives one LF, LF LF gives two.
      if (i + 1 < texto.size() && texto[i + 1] == pareja) ++i;
      resultado.append(u'\n');
    } else {
      resultado.append(c);
    }
  }
  return resultado;
}

QString LimpiarCabecera(const QString& texto) {
  QString resultado;
  bool enControl = false;
  for (char32_t c : texto.toUcs4()) {
    if (EsControl(c) && c != U'\t') {
      // Only the first control of a run adds a space, so "a\r\nb" becomes "a b".
      if (!enControl) resultado.append(u' ');
      enControl = true;
      continue;
    }
    enControl = false;
    resultado.append(QString::fromUcs4(&c, 1));
  }
  return resultado;
}

QString LimpiarNombreArchivo(const QString& nombre, const QString& respaldo) {
  QString resultado;
  for (char32_t c : nombre.toUcs4()) {
    if (EsControl(c)) continue;
    if (c == U'/' || c == U'\\') c = U'_';
    resultado.append(QString::fromUcs4(&c, 1));
  }
  // Trimmed last, so spaces uncovered by removed controls go too.
  resultado = resultado.trimmed();
  return resultado.isEmpty() ? respaldo : resultado;
}
