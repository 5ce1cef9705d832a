#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <cerrno>
#include <string>

#include "common/error.h"
#include "listcleaner/pase_remocion.h"
#include "tests/support/archivos_prueba.h"
#include "tests/support/avisos_grabados.h"
#include "tests/support/sistema_archivos_fallos.h"

namespace {

using Operacion = SistemaArchivosConFallos::Operacion;

// The pass's hand-over on real files, with the faults a real disk cannot be
// made to show on demand: what is on disk afterwards, and what the operator
// is told.
TEST(EjecutarPaseConFallos, CadaPasoDelTraspasoDiceLaVerdad) {
  const QByteArray kSolicitudes =
      "alta,2024-01-05,web,b@x,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19\r\n";
  struct Caso {
    const char* nombre;
    SistemaArchivosConFallos::Fallo fallo;
    int numero;  // 0: the pass completes
    const char* descripcion;
    const char* nuevo;     // Nuevo_dir.txt afterwards
    const char* removido;  // Removido_dir.txt afterwards
    // The new list was in place when the pass failed, and the pass says so.
    bool enSuSitio = false;
    bool quedaDiario = false;  // the journal of the addition is left behind
  };
  const Caso casos[] = {
      // The writes of a pass, in order: the removed addresses aside, the
      // new list, the journal of the addition, the addition itself.
      {"disco lleno al apartar las removidas",
       {Operacion::Escribir, ENOSPC, 1, "", false},
       kErrorDiscoLleno,
       "No se puede escribir en «Removido_dir.txt»: no queda espacio en el disco",
       "viejo\r\n",
       "previo\r\n"},
      {"disco lleno al escribir la lista nueva",
       {Operacion::Escribir, ENOSPC, 2, "", false},
       kErrorDiscoLleno,
       "No se puede escribir en «Nuevo_dir.txt»: no queda espacio en el disco",
       "viejo\r\n",
       "previo\r\n"},
      {"disco lleno al escribir el diario",
       {Operacion::Escribir, ENOSPC, 3, "", false},
       kErrorDiscoLleno,
       "No se puede escribir en «Removido_dir.txt.diario»: no queda espacio en el disco",
       "viejo\r\n",
       "previo\r\n"},
      {"disco lleno al anexar las removidas",
       {Operacion::Escribir, ENOSPC, 4, "", false},
       kErrorDiscoLleno,
       "No se puede escribir en «Removido_dir.txt»: no queda espacio en el disco",
       "viejo\r\n",
       "previo\r\n"},
      {"E/S al sincronizar la lista nueva",
       {Operacion::SincronizarArchivo, EIO, 1, "", false},
       kErrorEntradaSalida,
       "No se puede escribir en «Nuevo_dir.txt»: error de E/S en el dispositivo",
       "viejo\r\n",
       "previo\r\n"},
      {"E/S al sincronizar la carpeta del diario",
       {Operacion::SincronizarCarpeta, EIO, 1, "", false},
       kErrorEntradaSalida,
       "No se puede escribir en «.»: error de E/S en el dispositivo",
       "viejo\r\n",
       "previo\r\n"},
      {"el renombrado falla",
       {Operacion::Renombrar, EIO, 1, "Nuevo_dir.txt"},
       kErrorEntradaSalida,
       "No se puede reemplazar «Nuevo_dir.txt»: error de E/S en el dispositivo",
       "viejo\r\n",
       "previo\r\n"},
      // The new list is in place and cannot be taken back; the additions
      // are, so that a second run gives what one run would have.
      {"E/S al sincronizar la carpeta tras el reemplazo",
       {Operacion::SincronizarCarpeta, EIO, 2, "", false},
       kErrorEntradaSalida,
       "No se puede reemplazar «Nuevo_dir.txt»: error de E/S en el dispositivo",
       "a@x\r\n",
       "previo\r\n",
       true},
      // All is in place but the journal, which takes the addition back at
      // the next opening of the removed-address file.
      {"el diario no se borra",
       {Operacion::Borrar, EIO, 1, ".diario"},
       kErrorEntradaSalida,
       "No se puede borrar «Removido_dir.txt.diario»: error de E/S en el dispositivo",
       "a@x\r\n",
       "previo\r\nb@x\r\n",
       true,
       true},
      {"sin fallos", {Operacion::Borrar, EIO, 1000}, 0, "", "a@x\r\n", "previo\r\nb@x\r\n"},
  };
  // Without earlier outputs the same steps fail, and none of the outputs
  // appears but the new list once it was in place.
  for (const bool previas : {true, false}) {
    for (const Caso& caso : casos) {
      SCOPED_TRACE(std::string(caso.nombre) + (previas ? "" : ", sin salidas previas"));
      QTemporaryDir dir;
      ASSERT_TRUE(dir.isValid());
      EscribirArchivo(dir.filePath("sol.csv"), kSolicitudes);
      EscribirArchivo(dir.filePath("dir.txt"), "a@x\r\nb@x\r\n");
      if (previas) {
        EscribirArchivo(dir.filePath("Nuevo_dir.txt"), "viejo\r\n");
        EscribirArchivo(dir.filePath("Removido_dir.txt"), "previo\r\n");
      }
      SistemaArchivosConFallos sistema;
      sistema.Fallos = {caso.fallo};
      DiscoReal disco(sistema);
      ArchivosSecuenciales archivos(disco);
      AvisosGrabados avisos;
      EntornoPase entorno{archivos, avisos, [](const ProgresoPase&) { return true; }};
      // The output names are the input's with a prefix in front of the
      // whole name, so the pass runs in the files' folder.
      const QString anterior = QDir::currentPath();
      ASSERT_TRUE(QDir::setCurrent(dir.path()));
      const ResultadoPase resultado = EjecutarPase("sol.csv", "dir.txt", entorno);
      QDir::setCurrent(anterior);

      ASSERT_FALSE(avisos.Cajas.empty());
      if (caso.numero == 0) {
        EXPECT_EQ(ResultadoPase::Final::Completado, resultado.Estado)
            << resultado.DescripcionError.toStdString();
        EXPECT_EQ(QStringLiteral("Termineee!!!"), avisos.Cajas.back().Texto);
      } else {
        EXPECT_EQ(ResultadoPase::Final::Fallido, resultado.Estado);
        EXPECT_EQ(caso.numero, resultado.NumeroError);
        EXPECT_EQ(QString::fromUtf8(caso.descripcion), resultado.DescripcionError);
        EXPECT_EQ(QString::number(caso.numero), avisos.Cajas.back().Texto);
        EXPECT_EQ(QStringLiteral("Oops!! Que paso??? "), avisos.Cajas.back().Titulo);
      }
      EXPECT_EQ(caso.enSuSitio, resultado.ConservadasEnSuSitio);
      // What the outputs hold afterwards; without earlier ones, what was
      // "viejo" or "previo" is no file at all.
      QByteArray nuevo = caso.nuevo;
      QByteArray removido = caso.removido;
      if (!previas) removido.remove(0, QByteArray("previo\r\n").size());
      QStringList esperados = {"dir.txt", "sol.csv"};
      if (nuevo != "viejo\r\n" || previas) esperados << "Nuevo_dir.txt";
      if (!removido.isEmpty() || previas) esperados << "Removido_dir.txt";
      if (caso.quedaDiario) esperados << "Removido_dir.txt.diario";
      esperados.sort();
      // No temporary is left behind, nor a journal unless it could not go.
      EXPECT_EQ(esperados, QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name))
          << sistema.Llamadas.join(QStringLiteral("\n")).toStdString();
      if (esperados.contains(QStringLiteral("Nuevo_dir.txt"))) {
        EXPECT_EQ(nuevo, LeerArchivo(dir.filePath("Nuevo_dir.txt")));
      }
      if (esperados.contains(QStringLiteral("Removido_dir.txt"))) {
        EXPECT_EQ(removido, LeerArchivo(dir.filePath("Removido_dir.txt")));
      }

      // Run again without faults, the files are one clean pass's.
      sistema.Fallos.clear();
      ASSERT_TRUE(QDir::setCurrent(dir.path()));
      const ResultadoPase otra = EjecutarPase("sol.csv", "dir.txt", entorno);
      QDir::setCurrent(anterior);
      EXPECT_EQ(ResultadoPase::Final::Completado, otra.Estado);
      EXPECT_EQ(QByteArray("a@x\r\n"), LeerArchivo(dir.filePath("Nuevo_dir.txt")));
      const QByteArray antes = previas ? "previo\r\n" : "";
      EXPECT_EQ(antes + (caso.numero == 0 ? "b@x\r\nb@x\r\n" : "b@x\r\n"),
                LeerArchivo(dir.filePath("Removido_dir.txt")));
    }
  }
}

}  // namespace
