#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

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
// page. Every byte decodes to one character; the five bytes the code page
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) decode to the replacement
// character U+FFFD, so they can no longer be told apart once decoded.
QString DecodificarAnsi(QByteArrayView bytes);
QByteArray CodificarAnsi(const QString& texto);

// How the 8-bit text of an input file is read: Windows-1252 as the program's
// callers have always written it, UTF-8 as Linux programs write it, or
// whichever of the two the text itself shows (Automatica).
enum class Codificacion { Automatica, Utf8, Windows1252 };

// The value of a setting that names a Codificacion: "auto", "utf-8" or
// "windows-1252", in any letter case; nothing for any other text.
std::optional<Codificacion> AnalizarCodificacion(const QString& valor);

// Decides the encoding of a text seen in pieces split at line ends (the
// lines of a file), in order. Automatica settles on UTF-8 when the text opens
// with a byte-order mark or is valid UTF-8 as a whole, on Windows-1252
// otherwise: a Windows-1252 text with accented letters is practically never
// valid UTF-8.
class DetectorCodificacion {
 public:
  explicit DetectorCodificacion(Codificacion pedida) : pedida_(pedida) {}

  // Looks at the next piece.
  void Tomar(QByteArrayView trozo);
  // Utf8 or Windows1252 for the pieces taken so far; never Automatica.
  Codificacion Elegida() const;

 private:
  Codificacion pedida_;
  bool primero_ = true;
  bool marca_ = false;      // the text opened with a byte-order mark
  bool utf8Valido_ = true;  // every piece so far is valid UTF-8
};

// Decodes `bytes` as `elegida` (Utf8 or Windows1252, as DetectorCodificacion
// gives it). As UTF-8, a byte-order mark in front is dropped and invalid
// sequences become U+FFFD.
QString Decodificar(QByteArrayView bytes, Codificacion elegida);

// Decodes a whole text as `codificacion`, deciding as DetectorCodificacion
// does.
QString DecodificarTexto(QByteArrayView texto, Codificacion codificacion);
