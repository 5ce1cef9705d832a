#include "common/linea_visible.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cerrno>
#include <cstdio>

#include "tests/support/archivos_prueba.h"

TEST(EscaparControles, MuestraLoQueUnTerminalObedeceria) {
  struct Caso {
    const char* nombre;
    QString entrada;
    QString esperado;
  };
  const Caso casos[] = {
      {"vacio", "", ""},
      {"texto corriente con acentos", "Señal «ñandú» 250 OK", "Señal «ñandú» 250 OK"},
      {"color y título de ventana", QString::fromUtf8("451 4.3.0 \x1b[31mrojo\x1b]0;titulo\x07"),
       "451 4.3.0 \\x1b[31mrojo\\x1b]0;titulo\\x07"},
      {"nulo y retorno de carro", QString::fromUtf8("a\0b\rc", 5), "a\\x00b\\x0dc"},
      {"salto de línea y tabulador", "a\nb\tc", "a\\x0ab\\x09c"},
      {"borrado", "a\x7f", "a\\x7f"},
      {"control C1 (CSI de 8 bits)", QString(QChar(0x9b)) + "31m", "\\x9b31m"},
      {"espacio duro", QString::fromUtf8("a\u00a0b"), "a\\xa0b"},
      {"inversión bidireccional", QString::fromUtf8("abc\u202etxt.exe"), "abc\\u202etxt.exe"},
      {"espacio de anchura cero", QString::fromUtf8("a\u200bb"), "a\\u200bb"},
      {"separador de línea", QString::fromUtf8("a\u2028b"), "a\\u2028b"},
      {"barra inversa se queda", "C:\\ruta\\x1b", "C:\\ruta\\x1b"},
      {"fuera del plano básico se queda", QString::fromUtf8("sobre \U0001F4E8"),
       QString::fromUtf8("sobre \U0001F4E8")},
      {"mitad de sustituto suelta", QString(QChar(0xd800)) + "a", "\\ud800a"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EXPECT_EQ(caso.esperado, EscaparControles(caso.entrada));
    // Escaping what was escaped changes nothing: a text may pass two sinks.
    EXPECT_EQ(caso.esperado, EscaparControles(EscaparControles(caso.entrada)));
  }
}

TEST(EscribirLinea, EscribeLaLineaEscapada) {
  QTemporaryDir carpeta;
  ASSERT_TRUE(carpeta.isValid());
  const QString ruta = carpeta.filePath("salida");
  std::FILE* archivo = std::fopen(ruta.toLocal8Bit().constData(), "w");
  ASSERT_NE(nullptr, archivo);
  EXPECT_TRUE(EscribirLinea(archivo, QString::fromUtf8("respuesta: \x1b[2J\r\nadiós")));
  std::fclose(archivo);
  EXPECT_EQ(QByteArray("respuesta: \\x1b[2J\\x0d\\x0aadi\xc3\xb3s\n"), LeerArchivo(ruta));
}

// /dev/full accepts the open and fails every write with ENOSPC.
TEST(EscribirLinea, DiceQueNoPudoEscribir) {
  std::FILE* lleno = std::fopen("/dev/full", "w");
  ASSERT_NE(nullptr, lleno);
  errno = 0;
  EXPECT_FALSE(EscribirLinea(lleno, "linea"));
  EXPECT_EQ(ENOSPC, errno);
  std::fclose(lleno);
}
