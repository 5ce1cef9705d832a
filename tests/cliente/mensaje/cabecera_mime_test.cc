#include "cliente/mensaje/cabecera_mime.h"

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringDecoder>

#include "tests/support/archivos_prueba.h"
#include "tests/support/lector_mime.h"

namespace {

const QRegularExpression kPalabraCodificada(R"(=\?[^?]*\?[^?]*\?[^?]*\?=)");
const QRegularExpression kRellenoAntesDeOtra(R"(=\?UTF-8\?B\?[^?]*=\?=\s+=\?)");

// The bytes of a Q word's text.
QByteArray DecodificarQ(const QString& texto) {
  QByteArray bytes;
  for (qsizetype i = 0; i < texto.size(); ++i) {
    if (texto[i] == u'_') {
      bytes += ' ';
    } else if (texto[i] == u'=' && i + 2 < texto.size()) {
      bytes += QByteArray::fromHex(texto.mid(i + 1, 2).toLatin1());
      i += 2;
    } else {
      bytes += texto[i].toLatin1();
    }
  }
  return bytes;
}

// Checks the form every value must have, whatever its text: ends with one
// line end, continuation lines start with white space, no line passes 78
// characters, every encoded-word is "=?UTF-8?B?...?=" or "=?UTF-8?Q?...?=", at
// most 75 characters, holding whole UTF-8 characters (Python decodes each one
// apart), and no B word ends in padding right before another encoded-word
// (GMime joins them before decoding and loses the rest).
void ExpectBienFormado(const QByteArray& nombre, const QByteArray& valor) {
  ASSERT_TRUE(valor.endsWith('\n'));
  const QList<QByteArray> lineas = (nombre + ':' + valor.chopped(1)).split('\n');
  for (qsizetype i = 0; i < lineas.size(); ++i) {
    SCOPED_TRACE(lineas[i].toStdString());
    EXPECT_LE(lineas[i].size(), 78);
    EXPECT_FALSE(lineas[i].trimmed().isEmpty());
    if (i > 0) {
      EXPECT_TRUE(lineas[i].startsWith(' ') || lineas[i].startsWith('\t'));
    }
  }
  EXPECT_FALSE(kRellenoAntesDeOtra.match(QString::fromLatin1(valor)).hasMatch());
  auto palabras = kPalabraCodificada.globalMatch(QString::fromLatin1(valor));
  while (palabras.hasNext()) {
    const QString palabra = palabras.next().captured();
    SCOPED_TRACE(palabra.toStdString());
    EXPECT_LE(palabra.size(), 75);
    const bool b = palabra.startsWith("=?UTF-8?B?");
    ASSERT_TRUE(b || palabra.startsWith("=?UTF-8?Q?"));
    const QString texto = palabra.mid(10).chopped(2);
    if (!b) {
      EXPECT_TRUE(
          QRegularExpression(R"(^([A-Za-z0-9!*+/_-]|=[0-9A-F]{2})*$)").match(texto).hasMatch());
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    utf8.decode(b ? QByteArray::fromBase64(texto.toLatin1()) : DecodificarQ(texto));
    EXPECT_FALSE(utf8.hasError()) << "una palabra parte un carácter";
  }
}

// The value unfolded and decoded by GMime, as a reader shows it. GMime joins
// adjacent encoded-words before decoding them, so this also checks that no
// word but the last of a run ends in base64 padding.
QString Decodificado(const QByteArray& valor) {
  PrepararGMime();
  char* desplegado = g_mime_utils_header_unfold(valor.trimmed().constData());
  char* texto = g_mime_utils_header_decode_text(nullptr, desplegado);
  const QString resultado = QString::fromUtf8(texto);
  g_free(texto);
  g_free(desplegado);
  return resultado;
}

std::vector<Buzon> BuzonesDecodificados(const QByteArray& valor) {
  PrepararGMime();
  char* desplegado = g_mime_utils_header_unfold(valor.trimmed().constData());
  InternetAddressList* lista = internet_address_list_parse(nullptr, desplegado);
  g_free(desplegado);
  std::vector<Buzon> buzones;
  for (int i = 0; lista != nullptr && i < internet_address_list_length(lista); ++i) {
    InternetAddress* a = internet_address_list_get_address(lista, i);
    const char* nombre = internet_address_get_name(a);
    buzones.push_back(
        {QString::fromUtf8(nombre ? nombre : ""),
         QString::fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)))});
  }
  if (lista != nullptr) g_object_unref(lista);
  return buzones;
}

QString Repetido(const QString& texto, int veces) {
  QString resultado;
  for (int i = 0; i < veces; ++i) resultado += texto;
  return resultado;
}

TEST(ValorTextoLibre, PalabrasCodificadasCortasYLineasPlegadas) {
  struct Caso {
    const char* nombre;
    QString texto;
  };
  const Caso casos[] = {
      // Once eight B-words of 116 characters on lines of up to 125.
      {"300 eñes", QString(300, u'ñ')},
      // Once one Q-word of 77 characters.
      {"1.200 íes griegas sin espacios", QString(1200, u'y')},
      {"texto mezclado",
       Repetido("Reunión del comité de dirección: presupuesto del año próximo, ", 6)},
      {"caracteres de cuatro y de tres bytes",
       Repetido("foto 📷📷📷 ", 20) + "fin " + QString(100, u'€')},
      {"una palabra larga tras otras cortas", "Ver " + QString(90, u'x') + " y más"},
      {"espacios dobles entre palabras", "a  b   ñandú  ñu  c"},
      {"lo que parece una palabra codificada", "Mirad =?UTF-8?B?SG9sYQ==?= ahí"},
      // GMime read "Hola señor 日本語東京都": a B word ended in padding before
      // another.
      {"palabra cjk mas larga que una palabra codificada",
       "Hola señor 日本語東京都会議室日本語東京都会"},
      {"cinco caracteres de sustitucion", QString(5, QChar(0xfffd))},
      // 28 bytes: with one white space either side, no whole base64 groups.
      {"palabra que no cabe en ninguna palabra permitida",
       "x a日本語東京都会議室\tReunión «cita» ñandú"},
      {"emojis de cuatro bytes", Repetido("😀🎉🍾 ", 12)},
      {"tabuladores entre palabras", "Informe\tmensual\t\tde ñandú\tcon  ñ"},
      {"tabuladores y espacios en los extremos", "\t Hola año \t"},
      {"solo un tabulador", "\t"},
      // Folded right after "Subject:": Python read " 都カカ…".
      {"primera palabra codificada que no cabe tras el nombre",
       "都" + QString(14, QChar(0x30ab)) + " más"},
      {"primera palabra ascii que no cabe tras el nombre", QString(75, u'a') + " fin"},
      {"primera palabra que no cabe tras un tabulador", "\t" + QString(60, u'ñ') + " y"},
      {"solo una palabra larga de emojis", Repetido("😀", 40)},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    const QByteArray valor = ValorTextoLibre("Subject", caso.texto);
    ExpectBienFormado("Subject", valor);
    EXPECT_EQ(caso.texto, Decodificado(valor)) << valor.toStdString();
    // Readers show a value that starts on the next line with a space in front.
    EXPECT_TRUE(valor.startsWith(' ')) << valor.toStdString();
  }
}

// The decoded text of each encoded-word of `valor`, in order, and whether only
// white space separates it from the next one (readers join the two).
struct Codificada {
  QString Texto;
  bool Contigua = false;
};
std::vector<Codificada> Codificadas(const QByteArray& valor) {
  const QString desplegado = QString::fromLatin1(valor).remove(u'\n');
  std::vector<Codificada> palabras;
  qsizetype finAnterior = -1;
  auto encontradas = kPalabraCodificada.globalMatch(desplegado);
  while (encontradas.hasNext()) {
    const QRegularExpressionMatch m = encontradas.next();
    if (!palabras.empty()) {
      const QString entre = desplegado.mid(finAnterior, m.capturedStart() - finAnterior);
      palabras.back().Contigua = !entre.isEmpty() && entre.trimmed().isEmpty();
    }
    const QString texto = m.captured().mid(10).chopped(2);
    palabras.push_back({QString::fromUtf8(m.captured().startsWith("=?UTF-8?B?")
                                              ? QByteArray::fromBase64(texto.toLatin1())
                                              : DecodificarQ(texto))});
    finAnterior = m.capturedEnd();
  }
  return palabras;
}

// Words of the text that fit in one encoded-word are never cut between two:
// Python's reader of display names shows a space there, and so would any
// reader that decodes each encoded-word on its own line. (Only a first word
// too long for the line after "Subject:" is cut, and none of these is.)
TEST(ValorTextoLibre, NingunaPalabraQueCabeSeParte) {
  const QStringList palabras = {"ñandú",
                                "日本語東京都会議室",
                                "😀🎉🍾👍🏽",
                                "año",
                                "a",
                                QString(10, u'ñ'),
                                "«cita»",
                                "Reunión",
                                "x"};
  const QStringList blancos = {" ", " ", "  ", "\t"};
  std::uint32_t azar = 23;
  auto siguiente = [&](qsizetype n) {
    azar = azar * 1103515245u + 12345u;
    return static_cast<qsizetype>((azar >> 8) % static_cast<std::uint32_t>(n));
  };
  for (int caso = 0; caso < 300; ++caso) {
    QString texto = palabras[siguiente(palabras.size())];
    for (qsizetype i = siguiente(30); i > 0; --i) {
      texto += blancos[siguiente(blancos.size())] + palabras[siguiente(palabras.size())];
    }
    SCOPED_TRACE(texto.toStdString());
    const QByteArray valor = ValorTextoLibre("Subject", texto);
    ExpectBienFormado("Subject", valor);
    EXPECT_EQ(texto, Decodificado(valor));
    EXPECT_TRUE(valor.startsWith(' '));
    const std::vector<Codificada> codificadas = Codificadas(valor);
    for (std::size_t i = 0; i + 1 < codificadas.size(); ++i) {
      if (!codificadas[i].Contigua) continue;
      const QString& antes = codificadas[i].Texto;
      const QString& despues = codificadas[i + 1].Texto;
      EXPECT_TRUE(antes.back().isSpace() || despues.front().isSpace())
          << antes.toStdString() << " | " << despues.toStdString() << "\n"
          << valor.toStdString();
    }
  }
}

TEST(ValorTextoLibre, ElTextoAsciiQueCabeQuedaComoEsta) {
  EXPECT_EQ(QByteArray(" Informe de ventas\n"), ValorTextoLibre("Subject", "Informe de ventas"));
  EXPECT_EQ(QByteArray(" Hola =?UTF-8?B?YcOxbyBuacOxbw==?= fin\n"),
            ValorTextoLibre("Subject", "Hola año niño fin"));
  EXPECT_EQ(QByteArray(" Informe\tmensual\n"), ValorTextoLibre("Subject", "Informe\tmensual"));
  EXPECT_EQ(QByteArray("\n"), ValorTextoLibre("Subject", ""));
}

// A reader drops white space at either end of plain text, so there it goes
// inside an encoded-word.
TEST(ValorTextoLibre, ElBlancoDeLosExtremosVaCodificado) {
  EXPECT_EQ(QByteArray(" =?UTF-8?B?CUhvbGE=?=\n"), ValorTextoLibre("Subject", "\tHola"));
  EXPECT_EQ(QByteArray(" Hola =?UTF-8?B?ZmluCQ==?=\n"), ValorTextoLibre("Subject", "Hola fin\t"));
}

// Python read "José \"Pe pe\" Núñez" when the name was cut to fill a line.
TEST(ValorBuzones, UnNombreQueCabeEnUnaPalabraNoSeParte) {
  for (int relleno = 10; relleno <= 64; ++relleno) {
    SCOPED_TRACE(relleno);
    const std::vector<Buzon> buzones = {{"", QString(relleno, u'a') + "@example.org"},
                                        {"José \"Pepe\" Núñez", "jose@example.org"},
                                        {"日本語 東京都", "b@example.org"}};
    const QByteArray valor = ValorBuzones("To", buzones);
    ExpectBienFormado("To", valor);
    EXPECT_EQ(2, valor.count("=?UTF-8?")) << valor.toStdString();
    EXPECT_EQ(buzones, BuzonesDecodificados(valor));
  }
}

TEST(ValorBuzones, CadaNombreSeLeeIgual) {
  struct Caso {
    const char* nombre;
    Buzon buzon;
    const char* valor;
  };
  const Caso casos[] = {
      {"sin nombre", {"", "ana@example.org"}, " ana@example.org\n"},
      {"palabras sueltas",
       {"Ana Pérez", "ana@example.org"},
       " =?UTF-8?B?QW5hIFDDqXJleg==?= <ana@example.org>\n"},
      {"ascii sin especiales", {"Ana Perez", "ana@example.org"}, " Ana Perez <ana@example.org>\n"},
      {"comillas y acentos",
       {"Luis \"el Rápido\" Pérez", "luis@example.org"},
       " =?UTF-8?B?THVpcyAiZWwgUsOhcGlkbyIgUMOpcmV6?= <luis@example.org>\n"},
      {"coma y acento",
       {"García, Ana", "ana@example.org"},
       " =?UTF-8?B?R2FyY8OtYSwgQW5h?= <ana@example.org>\n"},
      {"comillas en ascii",
       {"Luis \"el Rapido\" Perez", "luis@example.org"},
       " \"Luis \\\"el Rapido\\\" Perez\" <luis@example.org>\n"},
      {"coma en ascii", {"Garcia, Ana", "ana@example.org"}, " \"Garcia, Ana\" <ana@example.org>\n"},
      {"barra inversa", {"a\\b", "a@example.org"}, " \"a\\\\b\" <a@example.org>\n"},
      {"aspecto de palabra codificada",
       {"=?UTF-8?B?SG9sYQ==?=", "a@example.org"},
       " =?UTF-8?B?PT9VVEYtOD9CP1NHOXNZUT09Pz0=?= <a@example.org>\n"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    const QByteArray valor = ValorBuzones("To", {caso.buzon});
    EXPECT_EQ(QByteArray(caso.valor), valor);
    ExpectBienFormado("To", valor);
    EXPECT_EQ(std::vector<Buzon>({caso.buzon}), BuzonesDecodificados(valor));
  }
}

TEST(ValorBuzones, UnaListaLargaSePliegaEntreDirecciones) {
  std::vector<Buzon> buzones;
  for (int i = 0; i < 12; ++i) {
    buzones.push_back({i % 2 == 0 ? QString("Persona %1").arg(i) : QString(40, u'ñ'),
                       QString("persona%1@example.org").arg(i)});
  }
  buzones.push_back({QString(100, u'x'), "larga@example.org"});
  const QByteArray valor = ValorBuzones("Cc", buzones);
  ExpectBienFormado("Cc", valor);
  EXPECT_EQ(buzones, BuzonesDecodificados(valor));
}

}  // namespace
