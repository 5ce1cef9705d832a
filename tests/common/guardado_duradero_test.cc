#include "common/guardado_duradero.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>

#include "tests/support/archivos_prueba.h"
#include "tests/support/sistema_archivos_fallos.h"

namespace {

using Operacion = SistemaArchivosConFallos::Operacion;

class GuardadoDuraderoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    destino_ = dir_.filePath("datos");
    temporal_ = dir_.filePath(".datos.nuevo");
  }

  // What the folder holds, hidden names included.
  QStringList Nombres() const {
    return QDir(dir_.path())
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
  }

  ResultadoGuardado Guardar(SistemaArchivos& sistema, Publicacion como) {
    return GuardarDuradero(sistema, temporal_.toUtf8(), destino_.toUtf8(), como, 0600,
                           [](EscritorDuradero& escritor) {
                             escritor.Escribir("nuevo ", 6);
                             escritor.Escribir("contenido\n", 10);
                           });
  }

  QTemporaryDir dir_;
  QString destino_;
  QString temporal_;
};

struct Caso {
  const char* nombre;
  SistemaArchivosConFallos::Fallo fallo;
  PasoGuardado paso;  // the step that fails
};

const Caso kCasos[] = {
    {"disco lleno al crear", {Operacion::Abrir, ENOSPC}, PasoGuardado::Crear},
    {"disco lleno en la primera escritura", {Operacion::Escribir, ENOSPC}, PasoGuardado::Escribir},
    {"disco lleno a media escritura", {Operacion::Escribir, ENOSPC, 2}, PasoGuardado::Escribir},
    {"cuota agotada", {Operacion::Escribir, EDQUOT, 2}, PasoGuardado::Escribir},
    {"E/S al sincronizar el archivo",
     {Operacion::SincronizarArchivo, EIO},
     PasoGuardado::SincronizarArchivo},
    {"E/S al cerrar", {Operacion::Cerrar, EIO}, PasoGuardado::Cerrar},
    {"renombrado imposible", {Operacion::Renombrar, EIO}, PasoGuardado::Publicar},
    {"E/S al sincronizar la carpeta",
     {Operacion::SincronizarCarpeta, EIO},
     PasoGuardado::SincronizarCarpeta},
};

// Every fault before the new name is durable leaves the old file whole and
// no temporary, and is reported at its own step with its own errno.
TEST_F(GuardadoDuraderoTest, CadaFalloDejaLoAnteriorEnteroYSinTemporal) {
  for (const Publicacion como : {Publicacion::Enlazar, Publicacion::Reemplazar}) {
    for (const Caso& caso : kCasos) {
      SCOPED_TRACE(std::string(caso.nombre) +
                   (como == Publicacion::Enlazar ? " (enlazar)" : " (reemplazar)"));
      // Enlazar publishes a new name: there is nothing there before.
      QFile::remove(destino_);
      if (como == Publicacion::Reemplazar) EscribirArchivo(destino_, "viejo\n");
      SistemaArchivosConFallos sistema;
      sistema.Fallos = {caso.fallo};
      // A link that fails is not a rename: the rename case fails the link.
      if (como == Publicacion::Enlazar && caso.fallo.Que == Operacion::Renombrar) {
        sistema.Fallos = {{Operacion::Enlazar, EIO}};
      }
      const ResultadoGuardado resultado = Guardar(sistema, como);
      EXPECT_EQ(caso.paso, resultado.Paso) << NombrePaso(resultado.Paso);
      EXPECT_EQ(caso.fallo.Error, resultado.Error);
      EXPECT_FALSE(resultado.Bien());
      if (como == Publicacion::Enlazar) {
        EXPECT_EQ(QStringList(), Nombres()) << "ni el nombre nuevo ni el temporal";
      } else if (caso.paso == PasoGuardado::SincronizarCarpeta) {
        // The old file is gone by then; the failure is still said.
        EXPECT_EQ(QStringList{"datos"}, Nombres());
        EXPECT_EQ(QByteArray("nuevo contenido\n"), LeerArchivo(destino_));
      } else {
        EXPECT_EQ(QStringList{"datos"}, Nombres());
        EXPECT_EQ(QByteArray("viejo\n"), LeerArchivo(destino_));
      }
    }
  }
}

TEST_F(GuardadoDuraderoTest, SinFallosQuedaElNuevoConSuModoYLosPasosEnOrden) {
  EscribirArchivo(destino_, "viejo\n");
  SistemaArchivosConFallos sistema;
  const ResultadoGuardado resultado = Guardar(sistema, Publicacion::Reemplazar);
  EXPECT_TRUE(resultado.Bien());
  EXPECT_EQ(QByteArray("nuevo contenido\n"), LeerArchivo(destino_));
  EXPECT_EQ(QStringList{"datos"}, Nombres());
  EXPECT_EQ(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser,
            QFileInfo(destino_).permissions());
  const QString t = temporal_, d = destino_, c = dir_.path();
  EXPECT_EQ((QStringList{"abrir " + t, "escribir " + t, "escribir " + t, "sincronizar " + t,
                         "cerrar " + t, "renombrar " + t + " -> " + d, "sincronizar carpeta " + c,
                         "borrar " + t}),
            sistema.Llamadas);
}

// A new name never replaces a file already there.
TEST_F(GuardadoDuraderoTest, EnlazarNoPisaLoQueYaHay) {
  EscribirArchivo(destino_, "de otro\n");
  SistemaArchivosConFallos sistema;
  const ResultadoGuardado resultado = Guardar(sistema, Publicacion::Enlazar);
  EXPECT_EQ(PasoGuardado::Publicar, resultado.Paso);
  EXPECT_EQ(EEXIST, resultado.Error);
  EXPECT_EQ(QByteArray("de otro\n"), LeerArchivo(destino_));
  EXPECT_EQ(QStringList{"datos"}, Nombres());
}

// A folder moved between folders whose move cannot be made durable in
// either of them goes back where it was.
TEST_F(GuardadoDuraderoTest, MoverQueNoSePuedeHacerDuraderoVuelveAtras) {
  for (const char* carpeta : {"/b", "/a"}) {
    SCOPED_TRACE(carpeta);
    QDir(dir_.path()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(dir_.filePath("a/m")));
    ASSERT_TRUE(QDir().mkpath(dir_.filePath("b")));
    EscribirArchivo(dir_.filePath("a/m/f"), "x");
    SistemaArchivosConFallos sistema;
    sistema.Fallos = {{Operacion::SincronizarCarpeta, EIO, 1, (dir_.path() + carpeta).toUtf8()}};
    const ResultadoGuardado resultado = PublicarDuradero(
        sistema, dir_.filePath("a/m").toUtf8(), dir_.filePath("b/m").toUtf8(), Publicacion::Mover);
    EXPECT_EQ(PasoGuardado::SincronizarCarpeta, resultado.Paso);
    EXPECT_EQ(EIO, resultado.Error);
    EXPECT_EQ(QByteArray("x"), LeerArchivo(dir_.filePath("a/m/f")));
    EXPECT_FALSE(QFileInfo::exists(dir_.filePath("b/m")));
  }
}

// What the content's own producer throws goes through, the temporary gone.
TEST_F(GuardadoDuraderoTest, ElFalloDelContenidoSigueSuCaminoSinDejarNada) {
  SistemaArchivosConFallos sistema;
  EXPECT_THROW(
      GuardarDuradero(sistema, temporal_.toUtf8(), destino_.toUtf8(), Publicacion::Enlazar, 0600,
                      [](EscritorDuradero& escritor) {
                        escritor.Escribir("a medias", 8);
                        throw std::runtime_error("adjunto ilegible");
                      }),
      std::runtime_error);
  EXPECT_EQ(QStringList(), Nombres());
}

}  // namespace
