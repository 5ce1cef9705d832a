/*
 * Pins down three text filters: one reduces line breaks to LF, one keeps a header value on a
 * single line, and one makes a file name with a fallback for when nothing is left.
 */
#include "cliente/mensaje/texto_mensaje.h"

#include <gtest/gtest.h>

#include "common/error.h"
#include "tests/support/fallo.h"

TEST(NormalizarSaltos, CadaFormaDeSaltoEsUnLf) {
  struct Caso {
    const char* nombre;
    QString entrada;
    QString esperado;
  };
  // Pairs are taken from the left: "\n\r\n\r" is two LF CR pairs, while "\r\n\r" is a CR LF and
  // then a lone CR, so both give two breaks.
  const Caso casos[] = {
      {"lf cr del archivo de definicion", "a\n\rb\n\r", "a\nb\n"},
      {"cr lf", "a\r\nb", "a\nb"},
      {"lf solo", "a\nb", "a\nb"},
      {"cr solo", "a\rb", "a\nb"},
      {"linea vacia entre dos lf cr", "a\n\r\n\rb", "a\n\nb"},
      {"cr lf y cr", "a\r\n\rb", "a\n\nb"},
      {"sin saltos", "abc", "abc"},
      {"vacio", "", ""},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EXPECT_EQ(caso.esperado, NormalizarSaltos(caso.entrada));
  }
}

TEST(LimpiarCabecera, LosControlesSeVuelvenUnEspacioYElTabuladorSeQueda) {
  EXPECT_EQ(QString("Hola Bcc: x"), LimpiarCabecera("Hola\r\nBcc: x"));
  EXPECT_EQ(QString("a\tb c"), LimpiarCabecera(QString("a\tb") + QChar(0x85) + "c"));
  // The CR LF run gives one space; the tab after it survives.
  EXPECT_EQ(QString("\ta \tb\t"), LimpiarCabecera("\ta\r\n\tb\t"));
  EXPECT_EQ(QString("a b"), LimpiarCabecera(QString("a") + QChar(0x2028) + "b"));
  EXPECT_EQ(QString("Año ñ"), LimpiarCabecera("Año ñ"));
}

TEST(LimpiarNombreArchivo, QuitaControlesYSeparadores) {
  // Here the controls vanish without leaving a space.
  EXPECT_EQ(QString("a.txtBcc: x"), LimpiarNombreArchivo("a.txt\r\nBcc: x", "r"));
  EXPECT_EQ(QString(".._.._etc_passwd"), LimpiarNombreArchivo("../../etc/passwd", "r"));
  EXPECT_EQ(QString("r"), LimpiarNombreArchivo(" \n ", "r"));
  EXPECT_EQ(QString("informe ñ.pdf"), LimpiarNombreArchivo(" informe ñ.pdf ", "r"));
}
