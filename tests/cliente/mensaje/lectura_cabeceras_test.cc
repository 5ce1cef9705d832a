// Every text the caller wrote in a header (subject, display names, attachment
// names) is what two readers written apart show: GMime, as GNOME's mail tools
// read, and Python's email package in strict mode.

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>
#include <random>

#include "cliente/mensaje/composicion.h"
#include "cliente/mensaje/texto_mensaje.h"
#include "tests/support/archivos_prueba.h"
#include "tests/support/lector_mime.h"
#include "tests/support/lector_python.h"

namespace {

struct Definicion {
  std::string nombre;
  QString asunto;
  std::vector<Buzon> para;
  std::vector<QString> adjuntos;
};

// Python 3.11 reads each run of white space inside an encoded display name,
// and the white space between two encoded-words of one, as one space; RFC 2047
// keeps the first and drops the second, as GMime does. A name that is not
// ASCII, or too long for a line, is encoded, so it is compared with Python's
// reading as Python would show it.
QString ComoLoMuestraPython(const QString& nombre) {
  static const QRegularExpression kBlancos("[ \t]+");
  const bool ascii =
      std::all_of(nombre.begin(), nombre.end(), [](QChar c) { return c.unicode() < 0x7f; });
  return ascii && nombre.size() < 70 ? nombre : QString(nombre).replace(kBlancos, " ");
}

// A B word that ends in padding with another encoded-word right after it: GMime
// joins the two before decoding and loses what follows.
const QRegularExpression kRellenoEntrePalabras(R"(=\?UTF-8\?B\?[^?]*=\?=\s+=\?)");

class LecturaCabeceras : public ::testing::Test {
 protected:
  void SetUp() override {
    PrepararGMime();
    ruta_ = temporal_.filePath("datos");
    EscribirArchivo(ruta_, "uno\ndos\n");
  }

  QByteArray Componer(const Definicion& d) {
    MensajeCorreo m;
    m.De = {"Cartero", "cartero@example.org"};
    m.Para = d.para;
    m.Asunto = d.asunto;
    m.Nota = "Hola\n";
    for (const QString& nombre : d.adjuntos) m.Adjuntos.push_back({nombre, ruta_});
    Composicion composicion(m);
    SumideroMemoria memoria;
    composicion.EscribirEn(memoria, FinLinea::Lf);
    return memoria.Datos;
  }

  // Composes every definition, reads each message with both readers (Python
  // once for all) and compares what they show with what was written.
  void Comprobar(const std::vector<Definicion>& definiciones) {
    std::vector<QByteArray> mensajes;
    for (const Definicion& d : definiciones) mensajes.push_back(Componer(d));
    const std::vector<LecturaPython> python = LeerConPython(mensajes);
    for (std::size_t i = 0; i < definiciones.size(); ++i) {
      const Definicion& d = definiciones[i];
      SCOPED_TRACE(d.nombre + "\n" + mensajes[i].left(mensajes[i].indexOf("\n\n")).toStdString());
      for (const QByteArray& linea : mensajes[i].split('\n')) {
        EXPECT_LE(linea.size(), 78) << linea.toStdString();
      }
      EXPECT_FALSE(kRellenoEntrePalabras.match(QString::fromLatin1(mensajes[i])).hasMatch());

      const MensajeLeido gmime = LeerMime(mensajes[i]);
      ASSERT_TRUE(gmime.Valido);
      EXPECT_EQ(d.asunto, gmime.Asunto);
      EXPECT_EQ(d.para, gmime.Para);
      ASSERT_EQ(d.adjuntos.size(), gmime.Adjuntos.size());
      for (std::size_t j = 0; j < d.adjuntos.size(); ++j) {
        EXPECT_EQ(d.adjuntos[j], gmime.Adjuntos[j].Nombre);
      }

      const LecturaPython& p = python[i];
      EXPECT_EQ(QString(), p.Error);
      EXPECT_EQ(QStringList(), p.Defectos);
      EXPECT_EQ(d.asunto, p.Asunto);
      ASSERT_EQ(d.para.size(), p.Para.size());
      for (std::size_t j = 0; j < d.para.size(); ++j) {
        EXPECT_EQ(ComoLoMuestraPython(d.para[j].Nombre), ComoLoMuestraPython(p.Para[j].Nombre));
        EXPECT_EQ(d.para[j].Direccion, p.Para[j].Direccion);
      }
      ASSERT_EQ(d.adjuntos.size(), p.Adjuntos.size());
      for (std::size_t j = 0; j < d.adjuntos.size(); ++j) {
        EXPECT_EQ(d.adjuntos[j], p.Adjuntos[j].Nombre);
      }
    }
  }

  QTemporaryDir temporal_;
  QString ruta_;
};

const Buzon kAna{"Ana", "ana@example.org"};

TEST_F(LecturaCabeceras, CasosDificiles) {
  const QString cjk = "日本語東京都会議室日本語東京都会";
  Comprobar({
      // GMime showed "Hola señor 日本語東京都".
      {"asunto con palabra larga de cjk", "Hola señor " + cjk, {kAna}, {}},
      // GMime showed "😀🎉" as the second name.
      {"nombre de emojis tras otro",
       "Aviso",
       {{"Luis Pérez", "luis@example.com"}, {"😀🎉🍾", "a@example.com"}},
       {}},
      // Five replacement characters became one in GMime.
      {"cinco caracteres de sustitucion", QString(5, QChar(0xfffd)), {kAna}, {}},
      // Python showed "José \"Pe pe\" Núñez": the name was cut to fill a line.
      {"nombre corto al final de una linea llena",
       "Aviso",
       {{"Persona con un nombre bastante largo", "persona.con.nombre@example.org"},
        {"José \"Pepe\" Núñez", "jose@example.org"}},
       {}},
      {"tabuladores en el asunto", "Informe\tmensual\t de ñandúes", {kAna}, {}},
      {"tabuladores en los extremos del asunto", "\tHola\t", {kAna}, {}},
      {"tabulador y espacios en un nombre ascii", "Aviso", {{"Ana\tPerez  Gil", "a@x.org"}}, {}},
      {"nombre largo con palabras ascii",
       "Aviso",
       {{"María de los Ángeles Fernández-Núñez Gutiérrez de la Concepción y Álvarez",
         "maria@example.org"}},
       {}},
      {"comas y comillas en un nombre", "Aviso", {{"García, \"Ana\" «la jefa»", "a@x.org"}}, {}},
      // Python found UndecodableBytesDefect: a section ended inside a character.
      {"nombre de adjunto cjk en secciones", "Aviso", {kAna}, {cjk + cjk + ".pdf"}},
      // Its line was 83 characters long.
      {"nombre de adjunto ascii de 69", "Aviso", {kAna}, {QString(65, u'a') + ".txt"}},
      // Its line was 79 characters long.
      {"nombre de adjunto con acento", "Aviso", {kAna}, {"resumen año.txt"}},
      {"nombre de adjunto con comillas y punto y coma",
       "Aviso",
       {kAna},
       {"informe \"final\"; v2 (copia).txt", "😀 fotos 🎉.zip"}},
      // Folded right after "Subject:": Python read " 都カカ…".
      {"asunto cuya primera palabra codificada no cabe tras el nombre",
       "都" + QString(14, QChar(0x30ab)) + " más",
       {kAna},
       {}},
      {"asunto que empieza con una palabra ascii larga", QString(75, u'a') + " fin", {kAna}, {}},
      // Quoted, both readers showed "Hi".
      {"nombre de adjunto parecido a una palabra codificada",
       "Aviso",
       {kAna},
       {"=?UTF-8?B?SGk=?=", "x =?utf-8?q?a?= y.txt"}},
      {"asunto largo mezclado",
       "Reunión del comité: presupuesto del año próximo, 📷📷📷 fotos, 会議室の予約 y "
       "\"otros\" asuntos, pendientes de la última junta\tdirectiva",
       {kAna},
       {}},
  });
}

// Subjects, names and attachment names drawn from a fixed seed, so that every
// run reads the same messages.
TEST_F(LecturaCabeceras, BarridoDeTextosGenerados) {
  const std::vector<QString> palabras = {
      "Informe", "de",     "ventas",   "Q3",     "a",        "reunión", "señor",    "Núñez",
      "García",  "café",   "ñandú",    "acción", "日本語",   "東京都",  "会議室",   "中文",
      "한국어",  "😀",      "🎉🍾", "📷",      "👍🏽", "🇪🇸",      "\"Pepe\"", "'hola'",
      "«nota»",  "“cita”", "García,",  "a,b",    ",",        "x@y",     "(nota)",   "Ü",
  };
  const std::vector<QString> blancos = {" ", " ", " ", " ", "  ", "\t", " \t"};
  std::mt19937 azar(23);
  auto uno = [&](const std::vector<QString>& de) {
    return de[std::uniform_int_distribution<std::size_t>(0, de.size() - 1)(azar)];
  };
  auto texto = [&](int minimo, int maximo, bool conBlancos) {
    const int cuantas = std::uniform_int_distribution<int>(minimo, maximo)(azar);
    QString t = uno(palabras);
    for (int i = 1; i < cuantas; ++i) t += (conBlancos ? uno(blancos) : " ") + uno(palabras);
    return t;
  };
  std::vector<Definicion> definiciones;
  for (int i = 0; i < 100; ++i) {
    Definicion d;
    d.nombre = "mensaje " + std::to_string(i);
    d.asunto = texto(1, 16, true);
    for (int j = 0; j < 3; ++j) {
      d.para.push_back(
          {LimpiarCabecera(texto(1, 4, true)).trimmed(), QString("p%1@example.org").arg(j)});
    }
    d.adjuntos.push_back(LimpiarNombreArchivo(texto(1, 5, false) + ".txt", "adjunto"));
    definiciones.push_back(d);
  }
  Comprobar(definiciones);
}

}  // namespace
