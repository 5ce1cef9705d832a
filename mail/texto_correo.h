#pragma once

#include <QString>

// Takes the first item off a separated list. Returns the text in front of the
// first occurrence of `separador` (searched without regard to letter case) and
// leaves in `texto` what follows the separator's first character; with no
// separator, returns the whole text and leaves `texto` empty. Throws the
// overflow error when the separator first stands beyond a 16-bit position.
QString ExtraerElemento(QString& texto, const QString& separador);

// Splits a file path. `nombre` is the text after the last "/" or "\" (the
// whole path when it holds neither) and `directorio` the text in front of it;
// `extension` is everything after the first "."; `unidad` becomes the first
// two characters when the second is ":", and keeps what the caller passed in
// otherwise. Throws the overflow error for a path longer than 32,767
// characters, or whose first "." or last separator stands at that position.
void SepararRuta(const QString& ruta, QString& directorio, QString& nombre, QString& extension,
                 QString& unidad);
