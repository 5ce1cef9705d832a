#include "cliente/cola/lectura_sobre.h"

#include <gtest/gtest.h>

#include "tests/support/archivos_prueba.h"

namespace {

// Each way bytes fall short of an envelope, told by line where there is one.
TEST(LeerSobreDescrito, CadaDefectoConSuDescripcion) {
  struct Caso {
    const char* nombre;
    QByteArray texto;
    const char* problema;
  };
  const Caso casos[] = {
      {"vacio", "", "está vacío"},
      {"cortado a media linea", "remitente a@b.c\ndestinatario d@e.f\nencolado 1",
       "termina a media línea"},
      {"linea sin espacio", "remitente a@b.c\nencolado\n",
       "la línea 2 no tiene la forma «clave valor»"},
      {"clave desconocida", "remitente a@b.c\ndestinatario d@e.f\nencolado 1\nx y\n",
       "la línea 4 tiene una clave desconocida «x»"},
      {"clave con controles", "remitente a@b.c\nre\rmitente y\n",
       "la línea 2 tiene una clave desconocida «re\\x0dmitente»"},
      {"remitente repetido", "remitente a@b.c\nremitente x@y.z\n", "la línea 2 repite «remitente»"},
      {"encolado repetido", "remitente a@b.c\nencolado 1\nencolado 2\n",
       "la línea 3 repite «encolado»"},
      {"destinatario vacio", "remitente a@b.c\ndestinatario \n",
       "la línea 2 tiene un destinatario vacío"},
      {"momento no numerico", "remitente a@b.c\ndestinatario d@e.f\nencolado ayer\n",
       "la línea 3 no tiene un momento válido"},
      {"momento negativo", "encolado -1\n", "la línea 1 no tiene un momento válido"},
      {"intento sin momento", "remitente a@b.c\ndestinatario d@e.f\nencolado 1\nintento x\n",
       "la línea 4 no tiene un momento válido"},
      {"sin remitente", "destinatario d@e.f\nencolado 1\n", "le falta el remitente"},
      {"sin encolado", "remitente a@b.c\ndestinatario d@e.f\n", "le falta «encolado»"},
      {"sin destinatarios", "remitente a@b.c\nencolado 1\n", "no tiene destinatarios"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    const LecturaSobre lectura = LeerSobreDescrito(caso.texto);
    EXPECT_FALSE(lectura.Sobre);
    EXPECT_EQ(QString(caso.problema), lectura.Problema);
  }
}

TEST(LeerSobreDescrito, UnSobreBienFormadoSinProblema) {
  const LecturaSobre lectura = LeerSobreDescrito(
      "remitente a@b.c\ndestinatario d@e.f\ndestinatario g@h.i\nencolado 7\nintento 9 caído\n"
      "intento 10\n");
  ASSERT_TRUE(lectura.Sobre);
  EXPECT_EQ(QString(), lectura.Problema);
  SobreGuardado esperado;
  esperado.Remitente = "a@b.c";
  esperado.Destinatarios = {"d@e.f", "g@h.i"};
  esperado.Encolado = 7;
  esperado.Intentos = {{9, "caído"}, {10, ""}};
  EXPECT_EQ(esperado, *lectura.Sobre);
}

}  // namespace
