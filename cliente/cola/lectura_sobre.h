#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "cliente/cola/sobre.h"

// Reading a stored envelope back (EscribirSobre's form), on its own: bytes
// in, the envelope or why the bytes are not one out. Pure; whatever the
// bytes, it never fails otherwise.
struct LecturaSobre {
  std::optional<SobreGuardado> Sobre;
  // Why the bytes are not an envelope, in Spanish ("la línea 3 tiene una
  // clave desconocida «x»"); empty when Sobre holds one.
  QString Problema;
};

LecturaSobre LeerSobreDescrito(const QByteArray& texto);
