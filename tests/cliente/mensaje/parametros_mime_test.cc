#include "cliente/mensaje/parametros_mime.h"

#include <gtest/gtest.h>

#include <QList>
#include <QStringDecoder>

namespace {

TEST(ValorConParametros, CadaValorEnSuForma) {
  struct Caso {
    const char* nombre;
    QString valor;
    const char* esperado;
  };
  const Caso casos[] = {
      {"token", "informe.pdf", " attachment; filename=informe.pdf\n"},
      {"espacios y comillas", "mi \"informe\".pdf",
       " attachment; filename=\"mi \\\"informe\\\".pdf\"\n"},
      // Python takes a bare value with two apostrophes for RFC 2231's
      // charset'language'text.
      {"apostrofos", "'hola'.txt", " attachment; filename=\"'hola'.txt\"\n"},
      {"acento", "resumen año.txt", " attachment; filename*=UTF-8''resumen%20a%C3%B1o.txt\n"},
      // Quoted, readers decoded it and showed "Hi".
      {"parecido a una palabra codificada",
       "=?UTF-8?B?SGk=?=", " attachment;\n filename*=UTF-8''%3D%3FUTF-8%3FB%3FSGk%3D%3F%3D\n"},
      {"igual e interrogacion sueltos", "a=b?c.txt", " attachment; filename=\"a=b?c.txt\"\n"},
      // Once an 83-character line.
      {"ascii que no cabe en una linea", QString(65, u'a') + ".txt",
       " attachment;\n "
       "filename*0*=UTF-8''aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;\n"
       " filename*1*=aaaaaaaa.txt\n"},
      // Once cut inside a character: "%E6%9B;" then "%B8".
      {"cjk en secciones de caracteres enteros", "日本語東京都会議室日本語東京都会議室.pdf",
       " attachment;\n"
       " filename*0*=UTF-8''%E6%97%A5%E6%9C%AC%E8%AA%9E%E6%9D%B1%E4%BA%AC%E9%83%BD;\n"
       " filename*1*=%E4%BC%9A%E8%AD%B0%E5%AE%A4%E6%97%A5%E6%9C%AC%E8%AA%9E%E6%9D%B1;\n"
       " filename*2*=%E4%BA%AC%E9%83%BD%E4%BC%9A%E8%AD%B0%E5%AE%A4.pdf\n"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EXPECT_EQ(QByteArray(caso.esperado),
              ValorConParametros("Content-Disposition", "attachment", {{"filename", caso.valor}}));
  }
}

// Every line fits in 78 characters and every section holds whole UTF-8
// characters, wherever the characters' bytes fall.
TEST(ValorConParametros, LineasCortasYSeccionesDeCaracteresEnteros) {
  for (const QString& unidad : {QString("ñ"), QString("€"), QString("😀"), QString("añ€😀 ")}) {
    // Runs 1, 8, 15 and so on up to 57 repetitions, so the cuts fall at varied offsets.
    for (int veces = 1; veces < 60; veces += 7) {
      QString valor;
      for (int i = 0; i < veces; ++i) valor += unidad;
      SCOPED_TRACE(valor.toStdString());
      // The function returns what follows the colon, but the name also counts towards the first
      // line's length.
      const QByteArray cabecera =
          "Content-Type:" +
          ValorConParametros("Content-Type", "text/plain", {{"charset", "utf-8"}, {"name", valor}});
      ASSERT_TRUE(cabecera.endsWith('\n'));
      // Dropping the final newline first keeps split from yielding an empty last line.
      for (const QByteArray& linea : cabecera.chopped(1).split('\n')) {
        EXPECT_LE(linea.size(), 78) << linea.toStdString();
        const qsizetype igual = linea.indexOf("*=");
        if (igual < 0) continue;
        QByteArray seccion = linea.mid(igual + 2);
        if (seccion.endsWith(';')) seccion.chop(1);
        if (seccion.startsWith("UTF-8''")) seccion = seccion.mid(7);
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        utf8.decode(QByteArray::fromPercentEncoding(seccion));
        EXPECT_FALSE(utf8.hasError()) << linea.toStdString();
      }
    }
  }
}

}  // namespace
