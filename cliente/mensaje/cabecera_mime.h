#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

#include "cliente/mensaje/buzon.h"

// Header values as they go into a message (RFC 5322 and RFC 2047), for the
// headers that carry the operator's text. Each result is what follows
// "Nombre:" up to and including the line end: folded on the white space
// between words so that no line passes 78 characters where the content allows
// (a single address longer than a line stays whole), continuation lines
// starting with white space, every line ended by LF (the message's writer
// changes them for the wire). Text that cannot go as it is goes as UTF-8
// encoded-words (see AnadirCodificado). `nombre` is the header's name, which
// the first line starts with. Pure functions.

// An unstructured header (Subject) holding `texto`, which holds no control
// characters but tabs (see LimpiarCabecera). ASCII words that fit on a line
// stay as they are, with the white space around them; each run of other words
// is encoded with the white space inside it. White space at either end goes
// inside an encoded-word, as readers drop it from plain text; tabs stay tabs.
// The text starts on the first line, never after a fold: a first word that
// does not fit there is encoded and cut to fill it.
QByteArray ValorTextoLibre(const QByteArray& nombre, const QString& texto);

// An address header (From, To, Cc): `buzones` separated by commas, each one
// as "Nombre <direccion>", or the bare address when it has no name, folded
// only between mailboxes. A name goes on one line, whole: as it is when it is
// ASCII words without specials between single spaces, as a quoted string when
// it is other ASCII (a comma, quotes, tabs, runs of spaces), else as one
// encoded-word; so a comma or a quote in it is never taken for part of the
// address list by a reader that decodes before it parses. Only a name too
// long for all of those is cut into encoded-words, folded between them.
QByteArray ValorBuzones(const QByteArray& nombre, const std::vector<Buzon>& buzones);
