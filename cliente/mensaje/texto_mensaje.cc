#include "cliente/mensaje/texto_mensaje.h"

#include <QStringView>

namespace {

// Every control character is in the BMP, so the UTF-16 units can be looked
// at one by one: a surrogate is never one.
bool EsControl(char16_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

// `texto` with every run of control characters but those in `conservar` made
// one space.
QString CambiarControles(const QString& texto, QStringView conservar) {
  QString resultado;
  resultado.reserve(texto.size());
  bool enControl = false;
  for (const QChar c : texto) {
    if (EsControl(c.unicode()) && !conservar.contains(c)) {
      if (!enControl) resultado.append(u' ');
      enControl = true;
      continue;
    }
    enControl = false;
    resultado.append(c);
  }
  return resultado;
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

QString LimpiarCabecera(const QString& texto) { return CambiarControles(texto, u"\t"); }

QString LimpiarNota(const QString& texto) {
  return CambiarControles(NormalizarSaltos(texto), u"\t\n");
}

QString LimpiarNombreArchivo(const QString& nombre, const QString& respaldo) {
  // A control removed outright joined the words around it ("a<TAB><TAB>b"
  // read "ab"); a space keeps them apart, as in a header. Unlike a header, a
  // name loses its tabs too: programs save an attachment under the name they
  // show.
  const QString resultado =
      CambiarControles(nombre, {}).replace(u'/', u'_').replace(u'\\', u'_').trimmed();
  return resultado.isEmpty() ? respaldo : resultado;
}
