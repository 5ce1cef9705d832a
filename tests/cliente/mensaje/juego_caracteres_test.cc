/*
 * Checks how DetectorJuego labels bytes fed through Anadir: us-ascii while all are below 0x80,
 * utf-8 if the rest form valid sequences, and windows-1252 otherwise. The detector keeps a
 * half-read sequence between calls, so the result cannot depend on how the input is cut.
 */
#include "cliente/mensaje/juego_caracteres.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <string>

namespace {

TEST(DetectorJuego, JuegoDeCadaTexto) {
  struct Caso {
    const char* nombre;
    QByteArray bytes;
    std::string juego;
  };
  // The "extremos validos" row sits on range limits: ED 9F BF is U+D7FF and F4 8F BF BF is
  // U+10FFFF. One step further, ED A0 80 is a surrogate and F4 90 80 80 is U+110000, both
  // rejected.
  const Caso casos[] = {
      {"vacio", "", "us-ascii"},
      {"ascii con controles", "hola\r\n\tadios\x7f", "us-ascii"},
      {"utf-8 de dos bytes", "reuni\xc3\xb3n", "utf-8"},
      {"utf-8 de tres y cuatro bytes", "\xe2\x82\xac \xf0\x9f\x93\xb7 \xef\xbf\xbd", "utf-8"},
      {"extremos validos", "\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xf4\x8f\xbf\xbf", "utf-8"},
      {"windows-1252", "reuni\xf3n Caf\xe9 \x80", "windows-1252"},
      {"forma larga de dos bytes", "\xc0\xaf", "windows-1252"},
      {"forma larga de tres bytes", "\xe0\x80\xaf", "windows-1252"},
      {"forma larga de cuatro bytes", "\xf0\x80\x80\xaf", "windows-1252"},
      {"sustituto", "\xed\xa0\x80", "windows-1252"},
      {"mas alla de U+10FFFF", "\xf4\x90\x80\x80", "windows-1252"},
      {"byte de continuacion suelto", "a\x80", "windows-1252"},
      {"secuencia cortada al final", "ni\xc3", "windows-1252"},
      {"secuencia interrumpida", "ni\xc3o", "windows-1252"},
      {"byte que nunca es utf-8", "\xff", "windows-1252"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    DetectorJuego entero;
    entero.Anadir(caso.bytes.constData(), static_cast<std::size_t>(caso.bytes.size()));
    // Asking for the label ends the text: a lead byte still waiting, as in "ni\xc3", counts as
    // invalid.
    EXPECT_EQ(caso.juego, entero.Juego());
    // Pieces may cut a sequence anywhere: one byte at a time gives the same.
    DetectorJuego byteAByte;
    for (const char c : caso.bytes) byteAByte.Anadir(&c, 1);
    EXPECT_EQ(caso.juego, byteAByte.Juego());
  }
}

TEST(DetectorJuego, DecideEnCuantoNoPuedeSerUtf8) {
  DetectorJuego detector;
  detector.Anadir("ni\xc3\xb1o", 5);
  EXPECT_FALSE(detector.Decidido());
  detector.Anadir("\xf3", 1);  // may still start a sequence
  EXPECT_FALSE(detector.Decidido());
  detector.Anadir("n", 1);
  EXPECT_TRUE(detector.Decidido());
  // A valid pair after the decision must not bring utf-8 back.
  detector.Anadir("\xc3\xb1", 2);
  EXPECT_EQ(std::string("windows-1252"), detector.Juego());
}

}  // namespace
