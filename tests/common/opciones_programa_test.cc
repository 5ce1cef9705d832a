// Runs the three real programs with the options every one of them answers
// alone on its command line.
#include "common/opciones_programa.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "tests/support/archivos_prueba.h"

namespace {

// `binario` comes from a macro; `nombre` is the name the program must give itself in its output.
struct Programa {
  const char* nombre;
  const char* binario;
};

const Programa kProgramas[] = {
    {"cartero", CARTERO_BINARIO},
    {"cartero-cola", CARTERO_COLA_BINARIO},
    {"cartero-limpiar", CARTERO_LIMPIAR_BINARIO},
};

struct Salida {
  int estado;
  QString salida;
  QString error;
};

// With a profile that cannot be read and a display that cannot be opened:
// the options need neither. Standard output goes to `salida` when one is
// named.
Salida Ejecutar(const char* binario, const QString& opcion, const QString& salida = {}) {
  QProcess proceso;
  if (!salida.isEmpty()) proceso.setStandardOutputFile(salida);
  QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
  variables.insert("CARTERO_PERFIL", "/no/existe/perfil.conf");
  variables.insert("CARTERO_AVISOS", "consola");
  variables.remove("DISPLAY");
  variables.remove("WAYLAND_DISPLAY");
  proceso.setProcessEnvironment(variables);
  proceso.start(binario, {opcion});
  EXPECT_TRUE(proceso.waitForFinished(60000));
  return {proceso.exitCode(), QString::fromUtf8(proceso.readAllStandardOutput()),
          QString::fromUtf8(proceso.readAllStandardError())};
}

}  // namespace

TEST(OpcionesPrograma, LaVersionEsLaDelProyectoYLaDeLaConstruccion) {
  // The project's version is escaped so that its dots match dots alone, and a build suffix may
  // follow it: with 1.2.0, both "1.2.0" and "1.2.0+git.0a1b2c3" pass, while "1.2.0+git.0a1b" has
  // too few hexadecimal digits.
  const QRegularExpression forma(QStringLiteral("^%1(\\+git\\.[0-9a-f]{7,40})?$")
                                     .arg(QRegularExpression::escape(CARTERO_VERSION_PROYECTO)));
  EXPECT_TRUE(forma.match(VersionCartero()).hasMatch()) << VersionCartero().toStdString();
}

TEST(OpcionesPrograma, AyudaYVersionDeLosTresProgramas) {
  for (const Programa& programa : kProgramas) {
    const QString nombre = QString::fromLatin1(programa.nombre);
    for (const char* opcion : {"--version", "-V"}) {
      SCOPED_TRACE(nombre.toStdString() + " " + opcion);
      const Salida s = Ejecutar(programa.binario, opcion);
      EXPECT_EQ(0, s.estado);
      // The whole output is compared, so an extra line or a missing line end fails. The version
      // built into this test must equal the one in the program.
      EXPECT_EQ(nombre + u' ' + VersionCartero() + u'\n', s.salida);
      EXPECT_EQ(QString(), s.error);
    }
    for (const char* opcion : {"--help", "-h"}) {
      SCOPED_TRACE(nombre.toStdString() + " " + opcion);
      const Salida s = Ejecutar(programa.binario, opcion);
      EXPECT_EQ(0, s.estado);
      // The space after the name matters: without it, "Uso: cartero-cola" would pass for
      // "cartero".
      EXPECT_TRUE(s.salida.startsWith("Uso: " + nombre + u' ')) << s.salida.toStdString();
      EXPECT_TRUE(s.salida.contains(nombre + QStringLiteral(" --help | --version\n")));
      EXPECT_TRUE(s.salida.contains("man " + nombre)) << s.salida.toStdString();
      EXPECT_EQ(QString(), s.error);
    }
  }
}

// Help or a version that never arrived is a failed run, said on standard
// error, as any other output of the three programs that is lost.
TEST(OpcionesPrograma, AyudaOVersionQueNoSePuedeEscribirTermina74) {
  for (const Programa& programa : kProgramas) {
    for (const char* opcion : {"--version", "--help"}) {
      SCOPED_TRACE(std::string(programa.nombre) + " " + opcion);
      const Salida s = Ejecutar(programa.binario, opcion, "/dev/full");
      EXPECT_EQ(74, s.estado);
      EXPECT_EQ(QString::fromLatin1(programa.nombre) +
                    ": no se puede escribir en la salida estándar: no queda espacio en el disco\n",
                s.error);
    }
  }
}

// Only as the only argument: anything else is the program's own command line.
TEST(OpcionesPrograma, ConOtrosArgumentosNoSonOpciones) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  EscribirArchivoConModo(dir.filePath("perfil.conf"), "marca = ;abcd@\n", kModoPrivado);
  struct Caso {
    const char* nombre;
    const char* binario;
    QStringList argumentos;
    int estado;
  };
  const Caso casos[] = {
      // No access marker on the line: warning A, as always.
      {"cartero con dos", CARTERO_BINARIO, {"--version", "--help"}, 64},
      {"cartero con la marca", CARTERO_BINARIO, {"--help;abcd@"}, 66},
      {"cartero-cola con dos", CARTERO_COLA_BINARIO, {"--help", "listar"}, 64},
      {"cartero-limpiar con dos", CARTERO_LIMPIAR_BINARIO, {"--version", "x"}, 64},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    QProcess proceso;
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert("CARTERO_PERFIL", dir.filePath("perfil.conf"));
    variables.insert("CARTERO_AVISOS", "consola");
    proceso.setProcessEnvironment(variables);
    proceso.setWorkingDirectory(dir.path());
    proceso.start(caso.binario, caso.argumentos);
    ASSERT_TRUE(proceso.waitForFinished(60000));
    EXPECT_EQ(caso.estado, proceso.exitCode());
    EXPECT_EQ(QByteArray(), proceso.readAllStandardOutput());
  }
}
