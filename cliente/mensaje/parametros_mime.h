#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

// One parameter of a MIME header ("charset", "utf-8"; "filename", any text).
struct ParametroMime {
  QByteArray Nombre;
  QString Valor;
};

// The value of a header with parameters (Content-Type, Content-Disposition),
// as ValorTextoLibre gives one: `valor` ("text/plain", "attachment") and then
// each parameter after "; ", folded in front of a parameter so that no line
// passes 78 characters, every line ended by LF. A parameter's value goes as it
// is when it is an RFC 2045 token, as a quoted string when it is other
// printable ASCII that holds no "=?" (which readers would take for the start
// of an encoded-word), and otherwise, or when it does not fit on a line, in
// RFC 2231's extended form in UTF-8 ("filename*=UTF-8''%C3%B1.txt"), cut when
// it does not fit on one line into numbered sections ("filename*0*=",
// "filename*1*=") of whole characters, one per line: a reader decodes each
// section apart. Pure function.
QByteArray ValorConParametros(const QByteArray& nombre, const QByteArray& valor,
                              const std::vector<ParametroMime>& parametros);
