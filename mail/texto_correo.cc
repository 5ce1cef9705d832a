#include "mail/texto_correo.h"

#include <QList>

#include "common/texto.h"

QString ExtraerElemento(QString& texto, const QString& separador) {
  const qsizetype posicion = BuscarSinMayusculas(texto, separador, 1);
  if (posicion == 0) {
    QString elemento = texto;
    texto.clear();
    return elemento;
  }
  ComprobarPosicion(posicion, QStringLiteral("posición del separador en una lista"));
  QString elemento = texto.left(posicion - 1);
  // Removing from the front only moves the start of the text, where taking
  // the rest as a new text would copy it: walking a list of n entries stays
  // linear rather than quadratic.
  texto.remove(0, posicion);
  return elemento;
}

void SepararRuta(const QString& ruta, QString& directorio, QString& nombre, QString& extension,
                 QString& unidad) {
  const QString que = QStringLiteral("posición en la ruta de un adjunto");
  ComprobarPosicion(ruta.size() - 1, que);
  nombre = ruta;
  extension.clear();
  const qsizetype punto = ruta.indexOf(u'.') + 1;
  if (punto > 0) {
    ComprobarPosicion(punto, que);
    extension = ruta.mid(punto);
  }
  directorio.clear();
  for (qsizetype posicion = ruta.size(); posicion >= 1; --posicion) {
    const QChar c = ruta[posicion - 1];
    if (c == u'\\' || c == u'/') {
      ComprobarPosicion(posicion, que);
      directorio = ruta.left(posicion - 1);
      nombre = ruta.mid(posicion);
      break;
    }
  }
  if (ruta.size() >= 2 && ruta[1] == u':') unidad = ruta.left(2);
}
