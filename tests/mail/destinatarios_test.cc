/*
 * Runs the two recipient functions against a recording fake of the mail controls and compares its
 * text log, so the values written and their order are both pinned. A test may first preset the
 * fake's recipient count or plant a failure under the log line that should raise it. The call
 * under test then fills Registro, which the checks read back.
 */
#include "mail/destinatarios.h"

#include <gtest/gtest.h>

#include "mail/errores_correo.h"
#include "mail/libreta.h"
#include "tests/support/controles_grabados.h"

namespace {

// Keeps the index, name and type lines and cuts the five characters of "mess ", so "mess
// RecipIndex 0" becomes "RecipIndex 0". Reads of the count are dropped, which leaves the tables
// about entries alone.
QStringList Agregados(const ControlesGrabados& controles) {
  QStringList lineas;
  for (const QString& linea : controles.Registro) {
    if (linea.startsWith("mess RecipIndex") || linea.startsWith("mess RecipDisplayName") ||
        linea.startsWith("mess RecipType")) {
      lineas.append(linea.mid(5));
    }
  }
  return lineas;
}

}  // namespace

TEST(AgregarDestinatarios, Listas) {
  struct Caso {
    const char* nombre;
    QString lista;
    QStringList esperado;
  };
  const Caso casos[] = {
      {"dos",
       "ana; luis",
       {"RecipIndex 0", "RecipDisplayName 'ana'", "RecipType 2", "RecipIndex 1",
        "RecipDisplayName 'luis'", "RecipType 2"}},
      {"punto y coma final", "ana;", {"RecipIndex 0", "RecipDisplayName 'ana'", "RecipType 2"}},
      {"punto y coma inicial",
       ";ana",
       {"RecipIndex 0", "RecipDisplayName ''", "RecipType 2", "RecipIndex 1",
        "RecipDisplayName 'ana'", "RecipType 2"}},
      {"vacia", "", {}},
      {"solo espacios es una entrada",
       "  ",
       {"RecipIndex 0", "RecipDisplayName ''", "RecipType 2"}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    ControlesGrabados controles;
    // With false as the last argument the entries are added unresolved, so the log must hold no
    // Action 13.
    AgregarDestinatarios(caso.lista, controles.MAPIMess(), kTipoCopia, false);
    EXPECT_EQ(caso.esperado, Agregados(controles));
    EXPECT_FALSE(controles.Registro.contains("mess Action 13")) << "sin resolver";
  }
}

TEST(AsignarDestinatarios, BorraYAgregaPrincipalesYCopias) {
  ControlesGrabados controles;
  // Two old recipients make the clearing loop visible: the count is read before each Action 14 and
  // a third time to end the loop. Each list then reads it once to find its first index, so the
  // copy lands at 3.
  controles.Destinatarios = 2;
  AsignarDestinatarios(true, "ana;;luis", "ana", controles.MAPIMess());
  const QStringList esperado = {
      "mess RecipCount",
      "mess Action 14",
      "mess RecipCount",
      "mess Action 14",
      "mess RecipCount",
      "mess RecipCount",
      "mess RecipIndex 0",
      "mess RecipDisplayName 'ana'",
      "mess Action 13",
      "mess RecipType 1",
      "mess RecipIndex 1",
      "mess RecipDisplayName ''",
      "mess Action 13",
      "mess RecipType 1",
      "mess RecipIndex 2",
      "mess RecipDisplayName 'luis'",
      "mess Action 13",
      "mess RecipType 1",
      "mess RecipCount",
      "mess RecipIndex 3",
      "mess RecipDisplayName 'ana'",
      "mess Action 13",
      "mess RecipType 2",
  };
  EXPECT_EQ(esperado, controles.Registro);
}

TEST(AsignarDestinatarios, UnFalloTerminaLaLlamada) {
  ControlesGrabados controles;
  // Resolving the first entry fails, as the component fails an unknown one.
  const ErrorEjecucion desconocido(kErrorCorreoDestinatarioDesconocido,
                                   TextoDestinatarioDesconocido("nadie"));
  controles.Fallos.emplace("mess Action 13", desconocido);
  try {
    AsignarDestinatarios(true, "nadie;ana;luis", "eva", controles.MAPIMess());
    FAIL();
  } catch (const ErrorEjecucion& error) {
    EXPECT_EQ(kErrorCorreoDestinatarioDesconocido, error.Numero());
    EXPECT_EQ(desconocido.Descripcion(), error.Descripcion());
  }
  // The fake logs a line before it throws, so the failed Action 13 is the last entry.
  EXPECT_EQ(QString("mess Action 13"), controles.Registro.last());
  EXPECT_FALSE(controles.Registro.contains("mess RecipDisplayName 'ana'"));
}
