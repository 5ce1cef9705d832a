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

TEST(LimpiarNota, CadaLineaSeLimpiaComoUnaCabecera) {
  struct Caso {
    const char* nombre;
    QString entrada;
    QString esperado;
  };
  const Caso casos[] = {
      // GMime and other readers cut the line at its "=00".
      {"nulo en una linea", QString("uno") + QChar(0) + "dos\n\r", "uno dos\n"},
      {"varios controles seguidos", QString("a") + QChar(0) + QChar(1) + QChar(0x1b) + "b", "a b"},
      {"control al final de una linea", QString("a") + QChar(0) + "\n\rb", "a \nb"},
      {"tabuladores y saltos se quedan", "\ta\tb\n\r\n\r", "\ta\tb\n\n"},
      {"control c1 y separador de linea", QString("a") + QChar(0x85) + "b" + QChar(0x2028) + "c",
       "a b c"},
      {"texto normal", "Año ñandú\n\r", "Año ñandú\n"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EXPECT_EQ(caso.esperado, LimpiarNota(caso.entrada));
  }
}

TEST(LimpiarNombreArchivo, LosControlesSeVuelvenUnEspacioYLosSeparadoresUnGuion) {
  struct Caso {
    const char* nombre;
    QString entrada;
    QString esperado;
  };
  const Caso casos[] = {
      {"salto de linea", "a.txt\r\nBcc: x", "a.txt Bcc: x"},
      // The words were joined: "ab".
      {"dos tabuladores", "a\t\tb", "a b"},
      {"nulo y control c1", QString("a") + QChar(0) + QChar(0x85) + "b.txt", "a b.txt"},
      {"tabulador en los extremos", "\tinforme.pdf\t", "informe.pdf"},
      {"separadores de ruta", "../../etc/passwd", ".._.._etc_passwd"},
      {"barra invertida", "C:\\a\\b.txt", "C:_a_b.txt"},
      {"solo controles y espacios", " \n\t ", "r"},
      {"vacio", "", "r"},
      {"espacios en los extremos", " informe ñ.pdf ", "informe ñ.pdf"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EXPECT_EQ(caso.esperado, LimpiarNombreArchivo(caso.entrada, "r"));
  }
}
