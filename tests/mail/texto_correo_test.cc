/*
 * Checks the two text helpers that split lists and file paths, mostly through tables of input and
 * expected parts. Both helpers give results through reference arguments, so the tests look at what
 * is left in the variables as well as at the return value. The long inputs pin the exact length at
 * which a 16-bit position overflows.
 */
#include "mail/texto_correo.h"

#include <gtest/gtest.h>

#include "common/error.h"
#include "tests/support/fallo.h"

TEST(ExtraerElemento, TomaElPrimeroDeLaLista) {
  struct Caso {
    const char* nombre;
    QString lista, elemento, resto;
  };
  // The first item is returned and removed from the text together with its separator. An empty
  // item is still an item: ";a" gives "" and leaves "a".
  const Caso casos[] = {
      {"tres", "a;b;c", "a", "b;c"},
      {"separador al final", "a;", "a", ""},
      {"separador al principio", ";a", "", "a"},
      {"sin separador", "abc", "abc", ""},
      {"vacia", "", "", ""},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    QString texto = caso.lista;
    EXPECT_EQ(caso.elemento, ExtraerElemento(texto, ";"));
    EXPECT_EQ(caso.resto, texto);
  }
  QString texto = "unoYdos";
  EXPECT_EQ(QString("uno"), ExtraerElemento(texto, "y")) << "sin distinguir mayúsculas";
  EXPECT_EQ(QString("dos"), texto);
}

TEST(ExtraerElemento, SeparadorMasAllaDe16BitsDesborda) {
  // Positions count from 1. With 32765 letters the separator is at 32766 and the rest starts at
  // 32767, the largest 16-bit value. One letter more puts that start at 32768, which overflows.
  QString cerca = QString(32765, 'a') + ";b";
  EXPECT_EQ(32765, ExtraerElemento(cerca, ";").size());
  QString lejos = QString(32766, 'a') + ";b";
  const auto fallo = Fallo([&] { ExtraerElemento(lejos, ";"); });
  ASSERT_TRUE(fallo);
  EXPECT_EQ(kErrorDesbordamiento, fallo->Numero());
  EXPECT_EQ(QString("Desbordamiento: posición del separador en una lista"), fallo->Descripcion());
  // Length alone does no harm: without a separator there is no position to store.
  QString sinSeparador(50000, 'a');
  EXPECT_EQ(50000, ExtraerElemento(sinSeparador, ";").size());
}

TEST(SepararRuta, Partes) {
  struct Caso {
    const char* nombre;
    QString ruta, directorio, nombreArchivo, extension, unidad;
  };
  // The extension starts after the first dot of the whole path, not the last. That gives "tar.gz"
  // for a double extension and "old\f" when the dot is in a directory.
  const Caso casos[] = {
      {"windows", "C:\\dir\\informe.doc", "C:\\dir", "informe.doc", "doc", "C:"},
      {"solo nombre", "informe.doc", "", "informe.doc", "doc", ""},
      {"acaba en barra", "C:\\dir\\", "C:\\dir", "", "", "C:"},
      {"punto en el directorio", "C:\\doc.old\\f", "C:\\doc.old", "f", "old\\f", "C:"},
      {"doble extension", "a.tar.gz", "", "a.tar.gz", "tar.gz", ""},
      {"unix", "/home/ana/informe.doc", "/home/ana", "informe.doc", "doc", ""},
      {"mezcla", "/a\\b/c.txt", "/a\\b", "c.txt", "txt", ""},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    QString directorio, nombre, extension, unidad;
    SepararRuta(caso.ruta, directorio, nombre, extension, unidad);
    EXPECT_EQ(caso.directorio, directorio);
    EXPECT_EQ(caso.nombreArchivo, nombre);
    EXPECT_EQ(caso.extension, extension);
    EXPECT_EQ(caso.unidad, unidad);
  }
  // Callers that reuse the variable must clear it themselves, because a path without a drive does
  // not touch it.
  QString directorio, nombre, extension, unidad = "Z:";
  SepararRuta("sin/unidad", directorio, nombre, extension, unidad);
  EXPECT_EQ(QString("Z:"), unidad) << "sin unidad se queda lo que pasó quien llama";
}

TEST(SepararRuta, RutasLargasDesbordan) {
  QString d, n, e, u;
  EXPECT_NO_THROW(SepararRuta(QString(32767, 'a'), d, n, e, u));
  // The first path is too long by its length. The other two are 32767 characters and end in the
  // mark, so the part after it would start at 32768.
  for (const QString& ruta :
       {QString(32768, 'a'), QString(32766, 'a') + "/", QString(32766, 'a') + "."}) {
    SCOPED_TRACE(ruta.right(1).toStdString());
    const auto fallo = Fallo([&] { SepararRuta(ruta, d, n, e, u); });
    ASSERT_TRUE(fallo);
    EXPECT_EQ(kErrorDesbordamiento, fallo->Numero());
    EXPECT_EQ(QString("Desbordamiento: posición en la ruta de un adjunto"), fallo->Descripcion());
  }
  // Here the slash is at 32766 and the name starts at 32767, which still fits.
  EXPECT_NO_THROW(SepararRuta(QString(32765, 'a') + "/b", d, n, e, u));
}
