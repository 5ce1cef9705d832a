#include "mail/libreta.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>

#include "common/error.h"
#include "mail/errores_correo.h"
#include "tests/support/archivos_prueba.h"
#include "tests/support/fallo.h"

namespace {

class LibretaTest : public ::testing::Test {
 protected:
  QString Escribir(const QByteArray& contenido) {
    const QString ruta = temporal_.filePath("libreta");
    EscribirArchivoConModo(ruta, contenido, kModoPrivado);
    return ruta;
  }
  QTemporaryDir temporal_;
};

TEST_F(LibretaTest, BuscaAliasSinDistinguirMayusculas) {
  // The input mixes a comment, an empty line, leading spaces and both kinds of line end. The last
  // line repeats the first alias in lower case, and the first definition wins.
  const Libreta libreta = Libreta::CargarDe(Escribir(
      "# comentario\n\n  Ana Pérez = Ana Pérez <ana@example.org>\r\njefe=luis@example.org\n"
      "ana pérez = Otra <otra@example.org>\n"));
  EXPECT_EQ(Buzon({"Ana Pérez", "ana@example.org"}), libreta.Buscar("ANA PÉREZ"));
  EXPECT_EQ(Buzon({"", "luis@example.org"}), libreta.Buscar("Jefe"));
  // "Ana" is only the start of an alias; the whole alias must match.
  EXPECT_FALSE(libreta.Buscar("Ana"));
  EXPECT_FALSE(libreta.Buscar(""));
}

TEST_F(LibretaTest, MarcaDeOrdenYWindows1252NoEstropeanLosAlias) {
  struct Caso {
    const char* nombre;
    QByteArray contenido;
  };
  // Left in place, the mark would become part of the first alias and "José" would not be found. In
  // the second case the byte E9 followed by a space is not valid UTF-8, so the text has to be read
  // as Windows-1252, where E9 is é.
  const Caso casos[] = {
      {"utf-8 con marca de orden", "\xEF\xBB\xBFjos\xC3\xA9 = Jos\xC3\xA9 <jose@example.org>\n"},
      {"windows-1252", "jos\xE9 = Jos\xE9 <jose@example.org>\r\n"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EXPECT_EQ(Buzon({"José", "jose@example.org"}),
              Libreta::CargarDe(Escribir(caso.contenido)).Buscar("José"));
  }
}

TEST_F(LibretaTest, LineaMalFormadaOArchivoQueFaltaSonErroresDeConfiguracion) {
  const QString ruta = Escribir("ana = Ana <ana@example.org>\nluis = luis arroba example\n");
  try {
    Libreta::CargarDe(ruta);
    FAIL();
  } catch (const ErrorEjecucion& e) {
    EXPECT_EQ(kErrorConfiguracion, e.Numero());
    EXPECT_EQ(QString("La línea 2 de la libreta de direcciones «%1» no tiene la forma «alias = "
                      "Nombre <dirección>»")
                  .arg(ruta),
              e.Descripcion());
  }
  try {
    Libreta::CargarDe(temporal_.filePath("no-existe"));
    FAIL();
  } catch (const ErrorEjecucion& e) {
    EXPECT_EQ(kErrorConfiguracion, e.Numero());
    EXPECT_TRUE(
        e.Descripcion().startsWith(QString("No se puede leer la libreta de direcciones «%1»")
                                       .arg(temporal_.filePath("no-existe"))));
  }
}

// Read like the profile: a FIFO would block the mailer forever, a device or a
// sparse file would fill its memory.
TEST_F(LibretaTest, SoloUnArchivoNormalDeHasta1MiB) {
  const QString fifo = temporal_.filePath("fifo");
  ASSERT_EQ(0, ::mkfifo(QFile::encodeName(fifo).constData(), 0600));
  const QString grande = Escribir("ana = Ana <ana@example.org>\n");
  // One byte over the limit: 1024 * 1024 + 1 = 1048577. Growing the file leaves the valid first
  // line in place, so size is the only ground for refusal.
  ASSERT_TRUE(QFile::resize(grande, 1024 * 1024 + 1));
  struct Caso {
    const char* nombre;
    QString ruta;
    const char* razon;
  };
  const Caso casos[] = {
      {"tuberia con nombre", fifo, "es una tubería con nombre (FIFO), no un archivo normal"},
      {"dispositivo", "/dev/zero", "es un dispositivo de caracteres, no un archivo normal"},
      {"mas de 1 MiB", grande, "ocupa 1048577 bytes y no puede pasar de 1 MiB (1048576 bytes)"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    try {
      Libreta::CargarDe(caso.ruta);
      ADD_FAILURE() << "se leyó";
    } catch (const ErrorEjecucion& e) {
      EXPECT_EQ(kErrorConfiguracion, e.Numero());
      EXPECT_EQ(QString("No se puede leer la libreta de direcciones «%1»: %2")
                    .arg(caso.ruta, QString::fromUtf8(caso.razon)),
                e.Descripcion());
    }
  }
}

TEST_F(LibretaTest, ResolverPrefiereLaDireccionYDespuesElAlias) {
  const Libreta libreta =
      Libreta::CargarDe(Escribir("ana@example.org = Otra <otra@example.org>\n"
                                 "equipo = Equipo <equipo@example.org>\n"));
  EXPECT_EQ(Buzon({"", "ana@example.org"}), ResolverDestinatario("ana@example.org", &libreta));
  EXPECT_EQ(Buzon({"Equipo", "equipo@example.org"}), ResolverDestinatario(" equipo ", &libreta));
  // "equipo@" is neither an address nor an alias, although it starts like one. The error quotes
  // the entry as it was given.
  for (const QString& entrada : {QString(""), QString("nadie"), QString("equipo@")}) {
    SCOPED_TRACE(entrada.toStdString());
    try {
      ResolverDestinatario(entrada, &libreta);
      FAIL();
    } catch (const ErrorEjecucion& e) {
      EXPECT_EQ(kErrorCorreoDestinatarioDesconocido, e.Numero());
      EXPECT_EQ(TextoDestinatarioDesconocido(entrada), e.Descripcion());
    }
  }
  // Without an address book an alias is unknown.
  const auto fallo = Fallo([] { ResolverDestinatario("equipo", nullptr); });
  ASSERT_TRUE(fallo);
  EXPECT_EQ(kErrorCorreoDestinatarioDesconocido, fallo->Numero());
  EXPECT_EQ(TextoDestinatarioDesconocido("equipo"), fallo->Descripcion());
}

}  // namespace
