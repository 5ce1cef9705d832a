/*
 * Exercises a journal kept beside a file, whose noted length lets a later call cut an unfinished
 * append back off. Both tests use an in-memory disk, where the file and its `.diario` can be
 * inspected directly after each call.
 */
#include "common/diario_anexo.h"

#include <gtest/gtest.h>

#include "common/error.h"
#include "tests/support/disco_memoria.h"

namespace {

TEST(DeshacerAnexoPendiente, RecortaSoloLoQueElDiarioGuarda) {
  struct Caso {
    const char* nombre;
    QByteArray diario;  // empty: there is none
    QByteArray esperado;
    bool habia;
  };
  const QByteArray archivo = "previo\r\nañadido a medias\r\n";
  // "previo" and its CRLF take 8 bytes, so a note of 8 leaves just the first line. A journal that
  // is incomplete, names another file or notes a length beyond the current one leaves the file
  // untouched, yet it is still removed and reported as found.
  const Caso casos[] = {
      {"sin diario", "", archivo, false},
      {"recorta a lo anotado", TextoDiario(8, "r"), "previo\r\n", true},
      {"recorta a nada", TextoDiario(0, "r"), "", true},
      {"otro archivo con el mismo nombre", TextoDiario(8, "otro"), archivo, true},
      {"ya más corto que lo anotado", TextoDiario(archivo.size() + 1, "r"), archivo, true},
      {"diario a medias", TextoDiario(8, "r").chopped(3), archivo, true},
      {"diario vacío", QByteArray(), archivo, true},
      {"longitud que no es un número", "cartero: diario de un anexo\nlongitud x\narchivo r\nfin\n",
       archivo, true},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    DiscoMemoria disco;
    disco.Archivos["r"] = archivo;
    // Presence follows `habia`, not emptiness, because an empty journal is a case of its own.
    if (caso.habia) disco.Archivos["r.diario"] = caso.diario;
    EXPECT_EQ(caso.habia, DeshacerAnexoPendiente(disco, "r"));
    EXPECT_EQ(caso.esperado, disco.Archivos["r"]);
    EXPECT_EQ(0u, disco.Archivos.count("r.diario")) << "el diario no queda";
  }
}

TEST(AnotarDiario, LoQueSeAnotaSeDeshaceYElDiscoLlenoNoDejaDiario) {
  DiscoMemoria disco;
  disco.Archivos["r"] = "previo\r\n";
  AnotarDiario(disco, "r", 8);
  EXPECT_EQ(TextoDiario(8, "r"), disco.Archivos["r.diario"]);
  disco.Archivos["r"] += "nuevo\r\n";
  EXPECT_TRUE(DeshacerAnexoPendiente(disco, "r"));
  EXPECT_EQ(QByteArray("previo\r\n"), disco.Archivos["r"]);

  // Ten bytes cannot hold the journal text, so noting it must throw and leave no partial journal.
  disco.EspacioLibre = 10;
  EXPECT_THROW(AnotarDiario(disco, "r", 8), ErrorEjecucion);
  EXPECT_EQ(0u, disco.Archivos.count("r.diario"));
}

}  // namespace
