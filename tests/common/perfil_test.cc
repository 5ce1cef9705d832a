#include "common/perfil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "common/error.h"
#include "tests/support/archivos_prueba.h"

namespace {
QString Escribir(const QTemporaryDir& dir, const QByteArray& contenido) {
  const QString ruta = dir.filePath("perfil.conf");
  EscribirArchivoConModo(ruta, contenido, kModoPrivado);
  return ruta;
}
}  // namespace

TEST(Perfil, LeeClavesComentariosYUltimaGana) {
  QTemporaryDir dir;
  // `Transporte` and `transporte` are one key, and the later line wins. The first "=" separates
  // key from value, so the value keeps the one in "x=y".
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
  // EF BB BF is the UTF-8 byte order mark. Kept as text, it would become part of the first key,
  // and looking up `marca` would find nothing.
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
  // The variable belongs to the whole process, so it is removed at the end; otherwise it would go
  // on naming a file in a deleted directory.
  qputenv("CARTERO_PERFIL", QFile::encodeName(ruta));
  EXPECT_EQ(QString(";wxyz@"), Perfil::CargarDelEntorno().Valor("marca"));
  qunsetenv("CARTERO_PERFIL");
}

namespace {

// The description of the failure that loading `ruta` throws, or "(se leyó)".
QString FalloAlCargar(const QString& ruta) {
  try {
    Perfil::CargarDe(ruta);
  } catch (const ErrorEjecucion& error) {
    EXPECT_EQ(kErrorConfiguracion, error.Numero());
    return error.Descripcion();
  }
  return QStringLiteral("(se leyó)");
}

QByteArray PerfilDelSistema() {
  QFile archivo(CARTERO_PERFIL_SISTEMA);
  EXPECT_TRUE(archivo.open(QIODevice::ReadOnly));
  return archivo.readAll();
}

}  // namespace

// A misspelt key used to be ignored silently: `transport = smtp://...` sent
// into the local outbox with exit 0.
TEST(Perfil, ClaveDesconocidaEsErrorDeConfiguracion) {
  const QByteArray sistema = PerfilDelSistema();
  const int lineaSistema = static_cast<int>(sistema.count('\n')) + 1;
  struct Caso {
    const char* nombre;
    QByteArray contenido;
    QString esperado;  // %1: the file, %2: the key's line in the system profile
  };
  const QString todas = QStringLiteral(
      "las claves admitidas son marca, codificacion, transporte, remitente, usuario, "
      "clave_comando, autenticacion, dominio, tls, tls_ca, libreta, tiempo_espera, cola, "
      "caducidad, registro, envio, destinatarios_por_envio (véase cartero-perfil(5))");
  const Caso casos[] = {
      {"mal escrita", "marca = ;abcd@\ntransport = smtp://x:25\n",
       "La clave «transport» de la línea 2 del perfil «%1» no existe; ¿quiso decir "
       "«transporte»?"},
      {"letras cambiadas de sitio", "# uno\n\ntrasnporte = smtp://x:25\n",
       "La clave «trasnporte» de la línea 3 del perfil «%1» no existe; ¿quiso decir "
       "«transporte»?"},
      {"en mayusculas", "USUARO = ana\n",
       "La clave «USUARO» de la línea 1 del perfil «%1» no existe; ¿quiso decir «usuario»?"},
      {"desconocida sin parecida", "marca = ;abcd@\ncolor = azul\n",
       "La clave «color» de la línea 2 del perfil «%1» no existe; " + todas},
      {"en el perfil del sistema", sistema + "remitent = Oficina <oficina@example.org>\n",
       "La clave «remitent» de la línea %2 del perfil «%1» no existe; ¿quiso decir "
       "«remitente»?"},
  };
  QTemporaryDir dir;
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    const QString ruta = Escribir(dir, caso.contenido);
    EXPECT_EQ(caso.esperado.arg(ruta).arg(lineaSistema), FalloAlCargar(ruta));
  }
}

// Every key the system profile offers, commented out, is one the mailer knows:
// a user who removes the "#" never meets the error above.
TEST(Perfil, ElPerfilDelSistemaSoloOfreceClavesConocidas) {
  // A setting has its key right after the "#". A comment with a space there does not match and
  // stays a comment.
  const QRegularExpression ajuste(QStringLiteral("^#[a-z_]+ = "));
  QByteArray descomentado;
  for (const QByteArray& linea : PerfilDelSistema().split('\n')) {
    descomentado +=
        (ajuste.match(QString::fromUtf8(linea)).hasMatch() ? linea.mid(1) : linea) + '\n';
  }
  // Without this check, a pattern that matched no line would leave the settings commented out, and
  // the test would pass having tried nothing.
  ASSERT_TRUE(descomentado.contains("\ntransporte = "));
  QTemporaryDir dir;
  EXPECT_EQ(QStringLiteral("(se leyó)"), FalloAlCargar(Escribir(dir, descomentado)));
}

// A FIFO profile blocked the mailer forever; an 8 GB sparse file or a device
// grew its memory past 1 GB.
TEST(Perfil, SoloUnArchivoNormalDeHasta1MiB) {
  QTemporaryDir dir;
  const QString fifo = dir.filePath("fifo");
  ASSERT_EQ(0, ::mkfifo(QFile::encodeName(fifo).constData(), 0600));
  const QString grande = dir.filePath("grande");
  const QString justo = dir.filePath("justo");
  QByteArray lleno("marca = ;abcd@\n");
  lleno += QByteArray(1024 * 1024 - lleno.size(), '#');
  EscribirArchivoConModo(justo, lleno, kModoPrivado);
  EscribirArchivoConModo(grande, "marca = ;abcd@\n", kModoPrivado);
  ASSERT_TRUE(QFile::resize(grande, 8LL * 1024 * 1024 * 1024));
  struct Caso {
    const char* nombre;
    QString ruta;
    QString esperado;
  };
  const Caso casos[] = {
      {"tuberia con nombre", fifo,
       "No se puede leer el perfil «%1»: es una tubería con nombre (FIFO), no un archivo normal"},
      {"dispositivo", "/dev/zero",
       "No se puede leer el perfil «%1»: es un dispositivo de caracteres, no un archivo normal"},
      {"8 GB disperso", grande,
       "No se puede leer el perfil «%1»: ocupa 8589934592 bytes y no puede pasar de 1 MiB "
       "(1048576 bytes)"},
      {"directorio", dir.path(), "No se puede leer el perfil «%1»: es un directorio"},
      {"no existe", dir.filePath("no"), "No se puede leer el perfil «%1»: no existe"},
      {"1 MiB justo", justo, "(se leyó)"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EXPECT_EQ(caso.esperado.arg(caso.ruta), FalloAlCargar(caso.ruta));
  }
}
