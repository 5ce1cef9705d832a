#include "common/texto.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include "common/error.h"

namespace {
constexpr char kCodigoAnsi[] = "windows-1252";
}

QString Recortar(const QString& texto) {
  qsizetype inicio = 0;
  qsizetype fin = texto.size();
  while (inicio < fin && texto[inicio] == u' ') ++inicio;
  while (fin > inicio && texto[fin - 1] == u' ') --fin;
  return texto.mid(inicio, fin - inicio);
}

QByteArrayView Recortar(QByteArrayView texto) {
  qsizetype inicio = 0;
  qsizetype fin = texto.size();
  while (inicio < fin && texto[inicio] == ' ') ++inicio;
  while (fin > inicio && texto[fin - 1] == ' ') --fin;
  return texto.sliced(inicio, fin - inicio);
}

bool IgualesSinMayusculas(const QString& a, const QString& b) {
  return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

qsizetype BuscarSinMayusculas(const QString& texto, const QString& buscado, qsizetype desde) {
  return texto.indexOf(buscado, desde - 1, Qt::CaseInsensitive) + 1;
}

void ComprobarPosicion(qsizetype posicion, const QString& que) {
  if (posicion > kPosicionMaxima) throw ErrorDesbordamiento(que);
}

QString DecodificarAnsi(QByteArrayView bytes) {
  // A decoder keeps state between calls; one per call keeps this reentrant.
  QStringDecoder decodificador(kCodigoAnsi);
  return decodificador(bytes);
}

QByteArray CodificarAnsi(const QString& texto) {
  QStringEncoder codificador(kCodigoAnsi);
  return codificador(texto);
}
