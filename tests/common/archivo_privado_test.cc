#include "common/archivo_privado.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "common/error.h"
#include "common/perfil.h"

namespace {

constexpr uid_t kUsuario = 1000;
constexpr uid_t kOtro = 1001;

TEST(ProblemaArchivoPrivado, DuenosYPermisos) {
  const QString inicio = "No se usa el perfil «/c/p.conf»: ";
  struct Caso {
    const char* nombre;
    Propiedad archivo;
    Propiedad carpeta;
    QString problema;
  };
  const Caso casos[] = {
      {"suyo 600", {kUsuario, S_IFREG | 0600}, {kUsuario, S_IFDIR | 0700}, ""},
      {"de root 644 en carpeta de root", {0, S_IFREG | 0644}, {0, S_IFDIR | 0755}, ""},
      {"carpeta pegajosa de todos", {kUsuario, S_IFREG | 0644}, {0, S_IFDIR | 01777}, ""},
      {"de otro usuario",
       {kOtro, S_IFREG | 0600},
       {kUsuario, S_IFDIR | 0700},
       inicio + "pertenece a otro usuario (uid 1001) y solo puede ser del usuario que ejecuta el "
                "programa (uid 1000) o de root; haga una copia propia y use esa"},
      {"escribible por el grupo",
       {kUsuario, S_IFREG | 0620},
       {kUsuario, S_IFDIR | 0700},
       inicio + "otros usuarios pueden escribir en el archivo (permisos 0620); corríjalo con "
                "«chmod go-w /c/p.conf»"},
      {"carpeta de otro usuario",
       {kUsuario, S_IFREG | 0600},
       {kOtro, S_IFDIR | 0755},
       inicio + "su carpeta «/c» pertenece a otro usuario (uid 1001), que podría sustituir el "
                "archivo; guárdelo en una carpeta propia"},
      {"carpeta escribible por todos sin bit pegajoso",
       {kUsuario, S_IFREG | 0600},
       {kUsuario, S_IFDIR | 0777},
       inicio + "otros usuarios pueden escribir en su carpeta «/c» y sustituir el archivo "
                "(permisos 0777); corríjalo con «chmod go-w /c»"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EXPECT_EQ(caso.problema, ProblemaArchivoPrivado("el perfil", "/c/p.conf", caso.archivo, "/c",
                                                    caso.carpeta, kUsuario));
  }
}

// A profile that anyone could write was read without a word, and the
// password command that someone put into it ran as the mailer's user.
TEST(ComprobarArchivoPrivado, PerfilConPermisosDeOtros) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  struct Caso {
    const char* nombre;
    mode_t archivo;
    mode_t carpeta;
    QString problema;  // %1 the file, %2 its folder
  };
  const Caso casos[] = {
      {"600", 0600, 0700, ""},
      {"644", 0644, 0755, ""},
      {"664", 0664, 0700,
       "No se usa el perfil «%1»: otros usuarios pueden escribir en el archivo (permisos 0664); "
       "corríjalo con «chmod go-w %1»"},
      {"666", 0666, 0700,
       "No se usa el perfil «%1»: otros usuarios pueden escribir en el archivo (permisos 0666); "
       "corríjalo con «chmod go-w %1»"},
      {"646", 0646, 0700,
       "No se usa el perfil «%1»: otros usuarios pueden escribir en el archivo (permisos 0646); "
       "corríjalo con «chmod go-w %1»"},
      {"carpeta escribible por el grupo", 0600, 0770,
       "No se usa el perfil «%1»: otros usuarios pueden escribir en su carpeta «%2» y sustituir el "
       "archivo (permisos 0770); corríjalo con «chmod go-w %2»"},
      {"carpeta pegajosa escribible por todos", 0600, 01777, ""},
  };
  int numero = 0;
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    const QString carpeta = dir.filePath(QString::number(++numero));
    ASSERT_TRUE(QDir().mkdir(carpeta));
    const QString ruta = carpeta + "/perfil.conf";
    QFile archivo(ruta);
    ASSERT_TRUE(archivo.open(QIODevice::WriteOnly));
    archivo.write("marca = ;abcd@\n");
    archivo.close();
    ASSERT_EQ(0, ::chmod(QFile::encodeName(ruta).constData(), caso.archivo));
    ASSERT_EQ(0, ::chmod(QFile::encodeName(carpeta).constData(), caso.carpeta));
    try {
      const Perfil perfil = Perfil::CargarDe(ruta);
      EXPECT_TRUE(caso.problema.isEmpty()) << "se leyó un perfil que otros pueden cambiar";
      EXPECT_EQ(QString(";abcd@"), perfil.Valor("marca"));
    } catch (const ErrorEjecucion& error) {
      EXPECT_EQ(kErrorConfiguracion, error.Numero());
      EXPECT_EQ(QString(caso.problema).arg(ruta, carpeta), error.Descripcion());
    }
  }
}

// A link in a private folder to a profile in a folder that others can write
// is no safer than that profile.
TEST(ComprobarArchivoPrivado, EnlaceMiraLaCarpetaDelDestino) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString abierta = dir.filePath("abierta");
  ASSERT_TRUE(QDir().mkdir(abierta));
  ASSERT_EQ(0, ::chmod(QFile::encodeName(abierta).constData(), 0777));
  QFile archivo(abierta + "/perfil.conf");
  ASSERT_TRUE(archivo.open(QIODevice::WriteOnly));
  archivo.close();
  ASSERT_EQ(0, ::chmod(QFile::encodeName(archivo.fileName()).constData(), 0600));
  const QString enlace = dir.filePath("perfil.conf");
  ASSERT_TRUE(QFile::link(archivo.fileName(), enlace));
  try {
    Perfil::CargarDe(enlace);
    FAIL() << "se leyó el perfil";
  } catch (const ErrorEjecucion& error) {
    EXPECT_EQ(kErrorConfiguracion, error.Numero());
    EXPECT_EQ(QString("No se usa el perfil «%1»: otros usuarios pueden escribir en su carpeta «%2» "
                      "y sustituir el archivo (permisos 0777); corríjalo con «chmod go-w %2»")
                  .arg(enlace, abierta),
              error.Descripcion());
  }
}

}  // namespace
