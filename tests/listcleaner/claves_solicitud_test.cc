#include "listcleaner/claves_solicitud.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <random>
#include <string>
#include <vector>

#include "common/texto.h"

namespace {

bool MismaClave(const PlegadoClave& plegado, QByteArrayView una, QByteArrayView otra) {
  std::string claveUna;
  std::string claveOtra;
  plegado.Clave(una, claveUna);
  plegado.Clave(otra, claveOtra);
  return claveUna == claveOtra;
}

}  // namespace

TEST(PlegadoClave, ClavesIgualesCuandoLosTextosSonIgualesSinMayusculas) {
  // Every pair of Windows-1252 bytes: the byte table must agree with the
  // comparison of the decoded characters, except that the undefined bytes
  // (all decoded as U+FFFD) stay distinct.
  const PlegadoClave plegado;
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
      const bool iguales =
          a == b || (definido && IgualesSinMayusculas(cx, DecodificarAnsi(QByteArrayView(&y, 1))));
      ASSERT_EQ(iguales, una == otra) << a << " " << b;
      pares += iguales && a != b ? 1 : 0;
    }
  }
  EXPECT_GT(pares, 2 * 26) << "al menos las letras ASCII y algunas acentuadas";
}

TEST(PlegadoClave, TextosLargosIgualesQueLaComparacion) {
  // Long enough for the eight-bytes-at-a-time path, with the bytes that
  // stand next to the letters ('@', '[', '`', '{') and some accented ones.
  const QByteArray letras = "aAzZ@[`{09 .-_\xC1\xE1\xD1\xF1\x9F\xFF\x8A\x9A\xB5";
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
  const PlegadoClave plegado;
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
      const std::vector<char>& opciones = iguales[static_cast<unsigned char>(c)];
      c = opciones[std::uniform_int_distribution<size_t>(0, opciones.size() - 1)(azar)];
    }
    if (largo > 0 && vuelta % 4 == 0) {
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

TEST(PlegadoClave, RecortaSoloEspacios) {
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
  const PlegadoClave plegado;
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EXPECT_EQ(caso.iguales, MismaClave(plegado, caso.a, caso.b));
  }
}

TEST(PlegadoClave, Utf8ComoLaComparacion) {
  struct Caso {
    const char* nombre;
    const char* a;
    const char* b;
    bool iguales;
  };
  const Caso casos[] = {
      {"acentos", "  jos\u00e9@\u00f1and\u00fa.es ", "JOS\u00c9@\u00d1AND\u00da.ES", true},
      {"signo kelvin y k", "\u212a@x", "k@X", true},
      {"ese larga y S", "\u017f", "S", true},
      {"sigma final", "\u03c2", "\u03a3", true},
      {"eszett mayuscula", "\u1e9e", "\u00df", true},
      {"dz de titulo", "\u01c5", "\u01c4", true},
      {"crece al plegar", "\u023a", "\u2c65", true},
      {"fuera del plano basico", "\U00010400", "\U00010428", true},
      {"i con punto no es i", "\u0130", "i", false},
      {"i sin punto no es I", "\u0131", "I", false},
      {"espacio duro no se recorta", "\u00a0ana", "ana", false},
      {"bytes que no son utf8 son ellos mismos", "jos\xE9", "JOS\xC9", false},
      {"largo con acento al final", "abcdefghijklmnopqrstuvwxyz\u00e9",
       "ABCDEFGHIJKLMNOPQRSTUVWXYZ\u00c9", true},
  };
  const PlegadoClave plegado(Codificacion::Utf8);
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EXPECT_EQ(caso.iguales, MismaClave(plegado, caso.a, caso.b));
    QStringDecoder a(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QStringDecoder b(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString textoA = a(QByteArrayView(caso.a));
    const QString textoB = b(QByteArrayView(caso.b));
    if (!a.hasError() && !b.hasError()) {
      EXPECT_EQ(caso.iguales, IgualesSinMayusculas(Recortar(textoA), Recortar(textoB)));
    }
  }
  // Read as Windows-1252, the same bytes are other letters.
  EXPECT_FALSE(MismaClave(PlegadoClave(), "jos\u00e9", "JOS\u00c9"));
}

TEST(PlegadoClave, Utf8CadaCaracterConSusVariantes) {
  // Every character that has letter case (none past U+1FFFF does) against
  // its other cases, its folded form and its neighbours, with the comparison
  // of decoded texts as the judge.
  const PlegadoClave plegado(Codificacion::Utf8);
  std::string una;
  std::string otra;
  for (char32_t c = 0x80; c < 0x20000; ++c) {
    if (c >= 0xD800 && c < 0xE000) continue;
    const QString caracter = QString::fromUcs4(&c, 1);
    const QByteArray bytes = caracter.toUtf8();
    plegado.Clave(bytes, una);
    ASSERT_LE(static_cast<qsizetype>(una.size()), PlegadoClave::MaximoClave(bytes.size()))
        << static_cast<unsigned>(c);
    const char32_t variantes[] = {QChar::toUpper(c),
                                  QChar::toLower(c),
                                  QChar::toTitleCase(c),
                                  QChar::toCaseFolded(c),
                                  c + 1,
                                  c - 1};
    for (const char32_t variante : variantes) {
      if (variante == c || (variante >= 0xD800 && variante < 0xE000) || variante >= 0x110000) {
        continue;
      }
      const QString otroCaracter = QString::fromUcs4(&variante, 1);
      plegado.Clave(otroCaracter.toUtf8(), otra);
      ASSERT_EQ(IgualesSinMayusculas(caracter, otroCaracter), una == otra)
          << std::hex << static_cast<unsigned>(c) << " " << static_cast<unsigned>(variante);
    }
  }
}

TEST(PlegadoClave, Utf8TextosLargosIgualesQueLaComparacion) {
  // ASCII runs long enough for the eight-bytes-at-a-time path, broken by
  // characters of every length.
  const QStringList letras = {"a",      "Z",      "@",          ".",         " ",      "0",
                              "\u00e9", "\u00c9", "\u212a",     "k",         "\u03a3", "\u03c2",
                              "\u023a", "\u2c65", "\U00010400", "\U00010428"};
  const PlegadoClave plegado(Codificacion::Utf8);
  std::mt19937 azar(11);
  std::string una;
  std::string otra;
  for (int vuelta = 0; vuelta < 3000; ++vuelta) {
    QString texto;
    QString variante;
    const int largo = std::uniform_int_distribution<int>(0, 40)(azar);
    for (int i = 0; i < largo; ++i) {
      const QString letra = letras[std::uniform_int_distribution<int>(0, letras.size() - 1)(azar)];
      texto += letra;
      switch (std::uniform_int_distribution<int>(0, 5)(azar)) {
        case 0:
          variante += letra.toUpper();
          break;
        case 1:
          variante += letra.toLower();
          break;
        case 2:
          variante += letras[std::uniform_int_distribution<int>(0, letras.size() - 1)(azar)];
          break;
        default:
          variante += letra;
      }
    }
    plegado.Clave(texto.toUtf8(), una);
    plegado.Clave(variante.toUtf8(), otra);
    ASSERT_EQ(IgualesSinMayusculas(Recortar(texto), Recortar(variante)), una == otra)
        << texto.toStdString() << " | " << variante.toStdString();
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

TEST(PlegadoClave, ClaveDesdeUtf8ComoLaComparacionConCadaByteWindows1252) {
  // Every character of the first planes, and a few beyond, against every
  // Windows-1252 byte: a request in UTF-8 has the key of a byte exactly when
  // the decoded texts compare equal, and no key when no byte compares so.
  const PlegadoClave ansi(Codificacion::Windows1252);
  std::vector<QString> bytes;
  for (int b = 0; b < 256; ++b) {
    const char x = static_cast<char>(b);
    bytes.push_back(DecodificarAnsi(QByteArrayView(&x, 1)));
  }
  std::vector<char32_t> puntos;
  for (char32_t punto = 1; punto < 0x3000; ++punto) {
    if (punto < 0xD800 || punto > 0xDFFF) puntos.push_back(punto);
  }
  puntos.insert(puntos.end(), {0x212A, 0x4E2D, 0xFFFD, 0x10400});
  std::string clave;
  std::string deByte;
  int sinEquivalente = 0;
  for (const char32_t punto : puntos) {
    const QString caracter = QString::fromUcs4(&punto, 1);
    SCOPED_TRACE(caracter.toStdString());
    const bool hay = ansi.ClaveDesde(caracter.toUtf8(), Codificacion::Utf8, clave);
    int iguales = 0;
    for (int b = 0; b < 256; ++b) {
      if (bytes[b] == QString(QChar::ReplacementCharacter)) continue;  // undefined bytes
      if (!IgualesSinMayusculas(caracter, bytes[b])) continue;
      ++iguales;
      const char x = static_cast<char>(b);
      ansi.Clave(QByteArrayView(&x, 1), deByte);
      EXPECT_EQ(deByte, clave) << "byte " << b;
    }
    EXPECT_EQ(iguales > 0, hay);
    sinEquivalente += hay ? 0 : 1;
  }
  EXPECT_GT(sinEquivalente, 10000) << "la mayoría no existe en Windows-1252";

  // Whole texts, trimmed as Clave trims.
  std::string esperada;
  ansi.Clave(QByteArrayView("JOS\xC9@\xD1"
                            "AND\xDA.ES"),
             esperada);
  ASSERT_TRUE(ansi.ClaveDesde(QByteArrayView("  jos\u00e9@\u00f1and\u00fa.es "), Codificacion::Utf8,
                              clave));
  EXPECT_EQ(esperada, clave);
  EXPECT_FALSE(ansi.ClaveDesde(QByteArrayView("\u0142ukasz@x"), Codificacion::Utf8, clave));
}

TEST(PlegadoClave, ClaveDesdeWindows1252ComoLaComparacionEnUtf8) {
  // Each Windows-1252 byte has the UTF-8 key of its character, undefined
  // bytes none; the same encoding on both sides is plain Clave.
  const PlegadoClave utf8(Codificacion::Utf8);
  std::string clave;
  std::string esperada;
  int sinEquivalente = 0;
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const char x = static_cast<char>(b);
    const QString caracter = DecodificarAnsi(QByteArrayView(&x, 1));
    const bool hay = utf8.ClaveDesde(QByteArrayView(&x, 1), Codificacion::Windows1252, clave);
    EXPECT_EQ(caracter != QString(QChar::ReplacementCharacter), hay);
    if (!hay) {
      ++sinEquivalente;
      continue;
    }
    utf8.Clave(caracter.toUtf8(), esperada);
    EXPECT_EQ(esperada, clave);
  }
  EXPECT_EQ(5, sinEquivalente);
  ASSERT_TRUE(utf8.ClaveDesde(QByteArrayView("JOS\xC9@X"), Codificacion::Windows1252, clave));
  utf8.Clave(QByteArrayView("jos\u00e9@x"), esperada);
  EXPECT_EQ(esperada, clave);
  ASSERT_TRUE(utf8.ClaveDesde(QByteArrayView("\xC3"), Codificacion::Utf8, clave));
  utf8.Clave(QByteArrayView("\xC3"), esperada);
  EXPECT_EQ(esperada, clave) << "misma codificación: la clave de siempre";
}
