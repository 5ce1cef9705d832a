/*
 * Checks the text helpers against tables of cases and, for Windows-1252, against Qt's own
 * converter. Bytes become text through `DecodificarAnsi` or, when the encoding may vary, through
 * `DecodificarTexto`; searching and comparing then work on characters, while trimming takes either
 * form. The tests share no state, so their order does not matter.
 */
#include "common/texto.h"

#include <gtest/gtest.h>

#include <QStringDecoder>
#include <optional>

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
    // The same cases go through the byte version. The characters in the table all exist in
    // Latin-1, so the conversion loses nothing; the hard space is the single byte A0.
    EXPECT_EQ(caso.esperado.toLatin1(),
              Recortar(QByteArrayView(caso.entrada.toLatin1())).toByteArray());
  }
}

TEST(BuscarSinMayusculas, CuentaDesdeUnoYPliegaAcentos) {
  EXPECT_EQ(3, BuscarSinMayusculas("ab;ABCD@x", ";abcd@"));
  EXPECT_EQ(0, BuscarSinMayusculas("ab;abce@", ";abcd@"));
  EXPECT_EQ(1, BuscarSinMayusculas("ÑANDÚ", "ñandú"));
  // The third argument is where the search starts, counted from 1: starting at 3 skips the ";" at
  // 2 and finds the one at 4. The result still counts from the start of the text.
  EXPECT_EQ(4, BuscarSinMayusculas("a;b;c", ";", 3));
  EXPECT_EQ(0, BuscarSinMayusculas("", ";"));
}

TEST(IgualesSinMayusculas, PliegaLetrasEspanolas) {
  EXPECT_TRUE(IgualesSinMayusculas("ÁRBOL Ñu ÜE", "árbol ñU üe"));
  // Case is folded but accents are not, and a trailing space makes a difference too.
  EXPECT_FALSE(IgualesSinMayusculas("arbol", "árbol"));
  EXPECT_FALSE(IgualesSinMayusculas("ASUNTO", "ASUNTO "));
}

TEST(ComprobarPosicion, DesbordaPasadoElMaximoDe16Bits) {
  EXPECT_NO_THROW(ComprobarPosicion(32766, "x"));
  try {
    // 32767, the largest signed 16-bit value, is already refused, while 32766 still passes.
    ComprobarPosicion(32767, "x");
    FAIL();
  } catch (const ErrorEjecucion& error) {
    EXPECT_EQ(kErrorDesbordamiento, error.Numero());
    EXPECT_EQ(QString("Desbordamiento: x"), error.Descripcion());
  }
}

TEST(Ansi, CadaByteDefinidoComoLaTablaDeLaPaginaYVuelta) {
  // The system's converter is the reference for the 251 defined bytes.
  QStringDecoder referencia("windows-1252");
  ASSERT_TRUE(referencia.isValid());
  const QByteArray indefinidos = "\x81\x8D\x8F\x90\x9D";
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const char byte = static_cast<char>(b);
    // The view is given its length because byte 0 must decode to one character as well, and not
    // count as the end of the text.
    const QString caracter = DecodificarAnsi(QByteArrayView(&byte, 1));
    ASSERT_EQ(1, caracter.size());
    if (indefinidos.contains(byte)) {
      EXPECT_EQ(QChar::ReplacementCharacter, caracter[0]);
    } else {
      EXPECT_EQ(referencia(QByteArrayView(&byte, 1)), caracter);
      EXPECT_EQ(QByteArray(1, byte), CodificarAnsi(caracter));
    }
  }
  // The literal is split after \xed because a hexadecimal escape takes in the hexadecimal digits
  // that follow it, and the "a" would be one.
  EXPECT_EQ(QString::fromUtf8("sangría € \uFFFD—"), DecodificarAnsi("sangr\xed"
                                                                    "a \x80 \x9D\x97"));
}

TEST(AnalizarCodificacion, TresValoresEnCualquierCaja) {
  struct Caso {
    const char* valor;
    std::optional<Codificacion> esperada;
  };
  const Caso casos[] = {
      {"auto", Codificacion::Automatica},
      {"AUTO", Codificacion::Automatica},
      {"utf-8", Codificacion::Utf8},
      {"UTF-8", Codificacion::Utf8},
      {"windows-1252", Codificacion::Windows1252},
      {"Windows-1252", Codificacion::Windows1252},
      {"utf8", std::nullopt},
      {"latin1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.valor);
    EXPECT_EQ(caso.esperada, AnalizarCodificacion(caso.valor));
  }
}

TEST(DecodificarTexto, UtfOchoValidoOMarcaSonUtfOchoLoDemasWindows1252) {
  const QByteArray marca = "\xEF\xBB\xBF";
  struct Caso {
    const char* nombre;
    QByteArray bytes;
    Codificacion codificacion;
    QString esperado;
  };
  // In automatic mode the mark decides before the other bytes do: "Caf\xE9" after a mark stays
  // UTF-8 and its bad byte becomes U+FFFD, while the unmarked "Reuni\xF3n" is read as
  // Windows-1252. Forced Windows-1252 keeps the mark as three ordinary characters.
  const Caso casos[] = {
      {"ascii", "ana = Ana <ana@x.es>", Codificacion::Automatica, "ana = Ana <ana@x.es>"},
      {"utf-8", "Reuni\xC3\xB3n", Codificacion::Automatica, QString::fromUtf8("Reunión")},
      {"utf-8 con marca", marca + "jos\xC3\xA9", Codificacion::Automatica,
       QString::fromUtf8("josé")},
      {"windows-1252", "Reuni\xF3n", Codificacion::Automatica, QString::fromUtf8("Reunión")},
      {"marca y un byte que no es utf-8", marca + "Caf\xE9", Codificacion::Automatica,
       QString::fromUtf8("Caf\uFFFD")},
      {"solo la marca", marca, Codificacion::Automatica, ""},
      {"utf-8 forzado", "Reuni\xF3n", Codificacion::Utf8, QString::fromUtf8("Reuni\uFFFDn")},
      {"utf-8 forzado quita la marca", marca + "a", Codificacion::Utf8, "a"},
      {"windows-1252 forzado", "Reuni\xC3\xB3n", Codificacion::Windows1252,
       QString::fromUtf8("ReuniÃ³n")},
      {"windows-1252 forzado deja la marca", marca + "a", Codificacion::Windows1252,
       QString::fromUtf8("ï»¿a")},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EXPECT_EQ(caso.esperado, DecodificarTexto(caso.bytes, caso.codificacion));
  }
}
