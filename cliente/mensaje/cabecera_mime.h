#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

#include "cliente/mensaje/buzon.h"

// Header values as they go into a message (RFC 5322 and RFC 2047), for the
// headers that carry the operator's text. Each result is what follows
// "Nombre:" up to and including the line end: folded so that no line passes
// 78 characters where the content allows (a single address longer than a
// line stays whole), continuation lines starting with white space, every line
// ended by LF (the message's writer changes them for the wire). Text that is
// not plain ASCII goes as "=?UTF-8?B?...?=" encoded-words of at most 75
// characters, each holding whole characters. `nombre` is the header's name,
// which the first line starts with. Pure functions.

// An unstructured header (Subject) holding `texto`, which holds no control
// characters (see LimpiarCabecera). ASCII words that fit on a line stay as
// they are, with the spaces around them; each run of other words is encoded
// with the spaces inside it. Spaces at both ends are dropped, as every reader
// drops them.
QByteArray ValorTextoLibre(const QByteArray& nombre, const QString& texto);

// An address header (From, To, Cc): `buzones` separated by commas, each one
// as "Nombre <direccion>", or the bare address when it has no name. A name of
// ASCII words without specials goes as it is, an ASCII one with specials (a
// comma, quotes) as a quoted string, and any other is encoded whole, so that a comma or a quote in
// it is never taken for part of the address list by a reader that decodes before it parses.
QByteArray ValorBuzones(const QByteArray& nombre, const std::vector<Buzon>& buzones);
