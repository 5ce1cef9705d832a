#include "common/perfil.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "common/error.h"

namespace {
QString Escribir(const QTemporaryDir& dir, const QByteArray& contenido) {
  const QString ruta = dir.filePath("perfil.conf");
  QFile archivo(ruta);
  EXPECT_TRUE(archivo.open(QIODevice::WriteOnly));
  archivo.write(contenido);
  return ruta;
}
}  // namespace

TEST(Perfil, LeeClavesComentariosYUltimaGana) {
  QTemporaryDir dir;
  const QString ruta = Escribir(dir,
                                "# comentario\n\n  marca = ;abcd@ \n"
                                "Transporte=smtp://h:25\ntransporte = maildir:/x=y\n");
  const Perfil perfil = Perfil::CargarDe(ruta);
  EXPECT_EQ(QString(";abcd@"), perfil.Valor("marca"));
  EXPECT_EQ(QString("maildir:/x=y"), perfil.Valor("TRANSPORTE"));
  EXPECT_FALSE(perfil.Valor("usuario").has_value());
  EXPECT_EQ(ruta, perfil.Ruta());
}

TEST(Perfil, MarcaDeOrdenNoSePegaALaPrimeraClave) {
  QTemporaryDir dir;
  const Perfil perfil = Perfil::CargarDe(Escribir(dir, "\xEF\xBB\xBFmarca = ;abcd@\n"));
  EXPECT_EQ(QString(";abcd@"), perfil.Valor("marca"));
}

TEST(Perfil, LineaSinIgualEsErrorDeConfiguracion) {
  QTemporaryDir dir;
  const QString ruta = Escribir(dir, "marca = ;abcd@\nesto no vale\n");
  try {
    Perfil::CargarDe(ruta);
    FAIL();
  } catch (const ErrorEjecucion& error) {
    EXPECT_EQ(kErrorConfiguracion, error.Numero());
    EXPECT_EQ(QString("La línea 2 del perfil «%1» no tiene la forma «clave = valor»").arg(ruta),
              error.Descripcion());
  }
}

TEST(Perfil, VariableDeEntornoEligeElArchivo) {
  QTemporaryDir dir;
  const QString ruta = Escribir(dir, "marca = ;wxyz@\n");
  qputenv("CARTERO_PERFIL", QFile::encodeName(ruta));
  EXPECT_EQ(QString(";wxyz@"), Perfil::CargarDelEntorno().Valor("marca"));
  qunsetenv("CARTERO_PERFIL");
}
