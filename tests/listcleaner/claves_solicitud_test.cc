/*
 * Checks that two addresses get the same byte key when they are equal ignoring case and outer
 * spaces, and different keys otherwise, and that the set of keys holds what was added and nothing
 * else. `PlegadoAnsi` writes each key into a string that the caller supplies and may reuse. The
 * tests compare pairs of keys with the answer of the other route, which decodes both texts and
 * compares characters; undefined bytes are the exception, since decoding makes them all alike.
 */
#include "listcleaner/claves_solicitud.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/texto.h"

TEST(PlegadoAnsi, ClavesIgualesCuandoLosTextosSonIgualesSinMayusculas) {
  // Every pair of Windows-1252 bytes: the byte table must agree with the
  // comparison of the decoded characters, except that the undefined bytes
  // (all decoded as U+FFFD) stay distinct.
  const PlegadoAnsi plegado;
  std::string una;
  std::string otra;
  int pares = 0;
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const char x = static_cast<char>(a);
      const char y = static_cast<char>(b);
      plegado.Clave(QByteArrayView(&x, 1), una);
      plegado.Clave(QByteArrayView(&y, 1), otra);
      const QString cx = DecodificarAnsi(QByteArrayView(&x, 1));
      const bool definido = cx != QChar::ReplacementCharacter;
      // `a == b` comes first so that an undefined byte still equals itself. Without `definido`,
      // 0x81 and 0x8D would count as equal, both being U+FFFD.
      const bool iguales =
          a == b || (definido && IgualesSinMayusculas(cx, DecodificarAnsi(QByteArrayView(&y, 1))));
      ASSERT_EQ(iguales, una == otra) << a << " " << b;
      pares += iguales && a != b ? 1 : 0;
    }
  }
  // Pairs are counted in both orders, so the 26 ASCII letters alone give 52; passing needs at
  // least one pair beyond them.
  EXPECT_GT(pares, 2 * 26) << "al menos las letras ASCII y algunas acentuadas";
}

TEST(PlegadoAnsi, TextosLargosIgualesQueLaComparacion) {
  // Long enough for the eight-bytes-at-a-time path, with the bytes that
  // stand next to the letters ('@', '[', '`', '{') and some accented ones.
  const QByteArray letras = "aAzZ@[`{09 .-_\xC1\xE1\xD1\xF1\x9F\xFF\x8A\x9A\xB5";
  // For each byte, the bytes equal to it ignoring case. Each list holds at least the byte itself,
  // so the draw below never has an empty range.
  std::vector<std::vector<char>> iguales(256);
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const char x = static_cast<char>(a);
      const char y = static_cast<char>(b);
      if (IgualesSinMayusculas(DecodificarAnsi(QByteArrayView(&x, 1)),
                               DecodificarAnsi(QByteArrayView(&y, 1)))) {
        iguales[a].push_back(y);
      }
    }
  }
  const PlegadoAnsi plegado;
  // The seed is fixed, so a failing round comes back on the next run with the same standard
  // library.
  std::mt19937 azar(7);
  std::string una;
  std::string otra;
  for (int vuelta = 0; vuelta < 3000; ++vuelta) {
    QByteArray texto;
    const int largo = std::uniform_int_distribution<int>(0, 40)(azar);
    for (int i = 0; i < largo; ++i) {
      texto += letras[std::uniform_int_distribution<int>(0, letras.size() - 1)(azar)];
    }
    // The same text in other letter cases, or now and then one byte changed.
    QByteArray variante = texto;
    for (char& c : variante) {
      // Indexed as unsigned, since with a signed char 0xC1 would be a negative index.
      const std::vector<char>& opciones = iguales[static_cast<unsigned char>(c)];
      c = opciones[std::uniform_int_distribution<size_t>(0, opciones.size() - 1)(azar)];
    }
    if (largo > 0 && vuelta % 4 == 0) {
      // The new byte may be the old one or its other case, so the expected answer is worked out
      // below and not assumed to be "different".
      variante[std::uniform_int_distribution<int>(0, largo - 1)(azar)] =
          letras[std::uniform_int_distribution<int>(0, letras.size() - 1)(azar)];
    }
    plegado.Clave(texto, una);
    plegado.Clave(variante, otra);
    ASSERT_EQ(
        IgualesSinMayusculas(Recortar(DecodificarAnsi(texto)), Recortar(DecodificarAnsi(variante))),
        una == otra)
        << texto.toHex().toStdString() << " " << variante.toHex().toStdString();
  }
}

TEST(PlegadoAnsi, RecortaSoloEspacios) {
  struct Caso {
    const char* nombre;
    QByteArray a;
    QByteArray b;
    bool iguales;
  };
  const Caso casos[] = {
      {"espacios a ambos lados", "  Ana@X ", "ana@x", true},
      {"espacios interiores cuentan", "ana  @x", "ana @x", false},
      {"tabulador no se recorta", "\tana", "ana", false},
      {"espacio duro no se recorta",
       "\xA0"
       "ana",
       "ana", false},
      {"enie y acentos",
       "\xD1"
       "AND\xDA",
       "\xF1"
       "and\xFA",
       true},
      {"y con dieresis", "\x9F", "\xFF", true},
      {"bytes sin definir son distintos", "a\x81", "a\x8D", false},
      {"byte sin definir igual a si mismo", "\x90@x", "\x90@X", true},
      {"vacio y espacios", "   ", "", true},
  };
  const PlegadoAnsi plegado;
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    std::string una;
    std::string otra;
    plegado.Clave(caso.a, una);
    plegado.Clave(caso.b, otra);
    EXPECT_EQ(caso.iguales, una == otra);
  }
}

TEST(ConjuntoClaves, ContieneLoAgregadoYNadaMas) {
  ConjuntoClaves claves;
  EXPECT_FALSE(claves.Contiene(""));
  // The even numbers below 100000 give 50000 keys. `clave0` is then already there, and the empty
  // key is one more: 50001.
  for (int i = 0; i < 100000; i += 2) claves.Agregar("clave" + std::to_string(i));
  claves.Agregar("clave0");
  claves.Agregar("");
  EXPECT_EQ(50001u, claves.Cuantas()) << "las repetidas cuentan una vez";
  for (int i = 0; i < 100000; ++i) {
    ASSERT_EQ(i % 2 == 0, claves.Contiene("clave" + std::to_string(i))) << i;
  }
  EXPECT_TRUE(claves.Contiene(""));
  EXPECT_FALSE(claves.Contiene("clave"));
  // Seven bytes, `clave0` and a zero byte: the length counts, so a key does not end at a zero.
  EXPECT_FALSE(claves.Contiene(std::string("clave0\0", 7)));
}
