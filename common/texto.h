#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The program's text is QString (16-bit characters). Positions given to and
// returned by these routines count from 1, as the rest of the program does.

// Removes the space character (U+0020) at both ends and nothing else: tabs,
// line ends and non-breaking spaces stay.
QString Recortar(const QString& texto);
QByteArrayView Recortar(QByteArrayView texto);

// Compares without regard to letter case, accented letters included
// ("ÁRBOL" equals "árbol", "Ñ" equals "ñ").
bool IgualesSinMayusculas(const QString& a, const QString& b);

// Position (from 1) of the first occurrence of `buscado` in `texto` at or after
// `desde`, without regard to letter case; 0 when it does not occur.
qsizetype BuscarSinMayusculas(const QString& texto, const QString& buscado, qsizetype desde = 1);

// Positions are held in signed 16-bit integers where the program's routines
// say so; one past this value cannot be used. Throws the overflow run-time
// error, naming `que`, when `posicion` is beyond it.
constexpr qsizetype kPosicionMaxima = 32766;
void ComprobarPosicion(qsizetype posicion, const QString& que);

// The 8-bit text of the program's files is Windows-1252, the Spanish ANSI code
// page. Every byte decodes to one character and encodes back to the same byte.
QString DecodificarAnsi(QByteArrayView bytes);
QByteArray CodificarAnsi(const QString& texto);
