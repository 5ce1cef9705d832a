#include "common/texto.h"

#include <gtest/gtest.h>

#include "common/error.h"

TEST(Recortar, QuitaSoloEspacios) {
  struct Caso {
    const char* nombre;
    QString entrada;
    QString esperado;
  };
  const Caso casos[] = {
      {"vacio", "", ""},
      {"solo espacios", "    ", ""},
      {"ambos lados", "  hola  ", "hola"},
      {"espacios interiores", " a  b ", "a  b"},
      {"tabulador se queda", "\ta ", "\ta"},
      {"salto se queda", "a\n", "a\n"},
      {"espacio duro se queda", QString::fromUtf8("\u00a0a"), QString::fromUtf8("\u00a0a")},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EXPECT_EQ(caso.esperado, Recortar(caso.entrada));
    EXPECT_EQ(caso.esperado.toLatin1(),
              Recortar(QByteArrayView(caso.entrada.toLatin1())).toByteArray());
  }
}

TEST(BuscarSinMayusculas, CuentaDesdeUnoYPliegaAcentos) {
  EXPECT_EQ(3, BuscarSinMayusculas("ab;ABCD@x", ";abcd@"));
  EXPECT_EQ(0, BuscarSinMayusculas("ab;abce@", ";abcd@"));
  EXPECT_EQ(1, BuscarSinMayusculas("ÑANDÚ", "ñandú"));
  EXPECT_EQ(4, BuscarSinMayusculas("a;b;c", ";", 3));
  EXPECT_EQ(0, BuscarSinMayusculas("", ";"));
}

TEST(IgualesSinMayusculas, PliegaLetrasEspanolas) {
  EXPECT_TRUE(IgualesSinMayusculas("ÁRBOL Ñu ÜE", "árbol ñU üe"));
  EXPECT_FALSE(IgualesSinMayusculas("arbol", "árbol"));
  EXPECT_FALSE(IgualesSinMayusculas("ASUNTO", "ASUNTO "));
}

TEST(ComprobarPosicion, DesbordaPasadoElMaximoDe16Bits) {
  EXPECT_NO_THROW(ComprobarPosicion(32766, "x"));
  try {
    ComprobarPosicion(32767, "x");
    FAIL();
  } catch (const ErrorEjecucion& error) {
    EXPECT_EQ(kErrorDesbordamiento, error.Numero());
    EXPECT_EQ(QString("Desbordamiento: x"), error.Descripcion());
  }
}

TEST(Ansi, CadaByteIdaYVuelta) {
  QByteArray todos;
  for (int b = 0; b < 256; ++b) todos.append(static_cast<char>(b));
  const QString texto = DecodificarAnsi(todos);
  EXPECT_EQ(256, texto.size());
  EXPECT_EQ(todos, CodificarAnsi(texto));
  EXPECT_EQ(QString::fromUtf8("sangría €"), DecodificarAnsi("sangr\xed"
                                                            "a \x80"));
}
