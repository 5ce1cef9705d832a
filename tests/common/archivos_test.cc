#include "common/archivos.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/error.h"
#include "tests/support/archivos_prueba.h"
#include "tests/support/disco_memoria.h"

namespace {

int NumeroDe(const std::function<void()>& operacion) {
  try {
    operacion();
  } catch (const ErrorEjecucion& error) {
    return error.Numero();
  }
  return 0;
}

using Lista = std::vector<QByteArray>;

// Reads `contenido` to its end with `leer` (LeerLinea or LeerCampo).
Lista LeerTodo(const QByteArray& contenido, QByteArray (ArchivosSecuenciales::*leer)(int)) {
  DiscoMemoria disco;
  disco.Archivos["f"] = contenido;
  ArchivosSecuenciales archivos(disco);
  const int n = archivos.AbrirLibre("f", ArchivosSecuenciales::Modo::Lectura);
  Lista leidos;
  while (!archivos.Fin(n)) leidos.push_back((archivos.*leer)(n));
  return leidos;
}

// Bytes drawn from `alfabeto` by a fixed sequence, so that delimiters fall at
// every position of the blocks that the readers look at together.
QByteArray Mezcla(const char* alfabeto, qsizetype longitud) {
  const qsizetype cuantos = static_cast<qsizetype>(std::strlen(alfabeto));
  QByteArray mezcla;
  std::uint32_t estado = 12345;
  for (qsizetype i = 0; i < longitud; ++i) {
    estado = estado * 1103515245u + 12345u;
    mezcla.append(alfabeto[(estado >> 16) % static_cast<std::uint32_t>(cuantos)]);
  }
  return mezcla;
}

QString Fifo(const QString& ruta) {
  EXPECT_EQ(0, ::mkfifo(QFile::encodeName(ruta).constData(), 0600));
  return ruta;
}

// A Unix socket's file at `ruta`, which outlives the socket.
QString Socket(const QString& ruta) {
  const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un direccion{};
  direccion.sun_family = AF_UNIX;
  const QByteArray nativa = QFile::encodeName(ruta);
  EXPECT_LT(nativa.size(), static_cast<qsizetype>(sizeof direccion.sun_path));
  std::memcpy(direccion.sun_path, nativa.constData(), static_cast<size_t>(nativa.size()));
  EXPECT_EQ(0, ::bind(descriptor, reinterpret_cast<sockaddr*>(&direccion), sizeof direccion));
  ::close(descriptor);
  return ruta;
}

}  // namespace

TEST(LeerLinea, FinesDeLinea) {
  struct Caso {
    const char* nombre;
    QByteArray contenido;
    Lista esperado;
  };
  const Caso casos[] = {
      {"vacio", "", {}},
      {"crlf", "a\r\nb\r\n", {"a", "b"}},
      {"solo cr", "a\rb\r", {"a", "b"}},
      {"solo lf", "a\nb\n", {"a", "b"}},
      {"ultima sin fin", "a\r\nb", {"a", "b"}},
      {"lfcr son dos fines", "a\n\rb", {"a", "", "b"}},
      {"lineas en blanco", "\r\n\r\nx", {"", "", "x"}},
      {"bytes nulos", QByteArray("a\0b\n", 4), {QByteArray("a\0b", 3)}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EXPECT_EQ(caso.esperado, LeerTodo(caso.contenido, &ArchivosSecuenciales::LeerLinea));
  }
}

TEST(LeerCampo, ComasComillasYLineas) {
  struct Caso {
    const char* nombre;
    QByteArray contenido;
    Lista esperado;
  };
  const Caso casos[] = {
      {"una linea", "a,b,c\r\n", {"a", "b", "c"}},
      {"sin importar lineas", "a,b\r\nc", {"a", "b", "c"}},
      {"espacios delante y detras", "  a  , b\r\n", {"a", "b"}},
      {"entre comillas con coma", "\"x, y\",z\n", {"x, y", "z"}},
      {"espacios dentro de comillas", "\" a \",b", {" a ", "b"}},
      {"comillas dobladas", "\"di \"\"hola\"\"\",b", {"di \"hola\"", "b"}},
      {"campos vacios", ",,\r\n", {"", "", ""}},
      {"linea en blanco es un campo", "a\r\n\r\nb", {"a", "", "b"}},
      {"espacios interiores", "Ana  María,x", {"Ana  María", "x"}},
      {"texto tras comillas", "\"a\"b,c", {"ab", "c"}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EXPECT_EQ(caso.esperado, LeerTodo(caso.contenido, &ArchivosSecuenciales::LeerCampo));
  }
}

TEST(LeerCampo, PasadoElFinEsError62) {
  DiscoMemoria disco;
  disco.Archivos["f"] = "a\r\n";
  ArchivosSecuenciales archivos(disco);
  const int n = archivos.AbrirLibre("f", ArchivosSecuenciales::Modo::Lectura);
  EXPECT_EQ(QByteArray("a"), archivos.LeerCampo(n));
  EXPECT_TRUE(archivos.Fin(n)) << "el fin de línea del último campo se consume con él";
  EXPECT_EQ(kErrorEntradaPasadaFinal, NumeroDe([&] { archivos.LeerCampo(n); }));
  EXPECT_EQ(kErrorEntradaPasadaFinal, NumeroDe([&] { archivos.LeerLinea(n); }));
}

TEST(ArchivosSecuenciales, NumerosLibresYArchivoYaAbierto) {
  DiscoMemoria disco;
  disco.Archivos["a"] = "x";
  ArchivosSecuenciales archivos(disco);
  EXPECT_EQ(1, archivos.AbrirLibre("a", ArchivosSecuenciales::Modo::Lectura));
  EXPECT_EQ(2, archivos.AbrirLibre("a", ArchivosSecuenciales::Modo::Lectura))
      << "un archivo abierto para lectura se puede volver a abrir para lectura";
  EXPECT_EQ(3, archivos.AbrirLibre("b", ArchivosSecuenciales::Modo::Escritura));
  archivos.Cerrar(1);
  EXPECT_EQ(1, archivos.SiguienteLibre());
  EXPECT_EQ(kErrorArchivoYaAbierto,
            NumeroDe([&] { archivos.AbrirLibre("a", ArchivosSecuenciales::Modo::Anexar); }));
  EXPECT_EQ(QByteArray("x"), disco.Archivos["a"]) << "el intento fallido no vacía el archivo";
  EXPECT_EQ(kErrorArchivoYaAbierto,
            NumeroDe([&] { archivos.AbrirLibre("b", ArchivosSecuenciales::Modo::Escritura); }));
  EXPECT_EQ(kErrorArchivoNoEncontrado,
            NumeroDe([&] { archivos.AbrirLibre("falta", ArchivosSecuenciales::Modo::Lectura); }));
  EXPECT_EQ(kErrorNombreArchivo, NumeroDe([&] { archivos.LeerLinea(9); }));
}

TEST(ArchivosSecuenciales, EscribeConCrLfYAnexa) {
  DiscoMemoria disco;
  disco.Archivos["r"] = "viejo\r\n";
  ArchivosSecuenciales archivos(disco);
  const int nuevo = archivos.AbrirLibre("n", ArchivosSecuenciales::Modo::Escritura);
  const int anexo = archivos.AbrirLibre("r", ArchivosSecuenciales::Modo::Anexar);
  archivos.EscribirLinea(nuevo, "uno");
  archivos.EscribirLinea(nuevo, "");
  archivos.EscribirLinea(anexo, "dos");
  const QByteArray larga(300000, 'x');  // more than a buffer
  archivos.EscribirLineas(anexo, {"tres", "", larga, "cuatro"});
  archivos.EscribirLineas(nuevo, {});
  archivos.CerrarTodos();
  EXPECT_EQ(QByteArray("uno\r\n\r\n"), disco.Archivos["n"]);
  EXPECT_EQ("viejo\r\ndos\r\ntres\r\n\r\n" + larga + "\r\ncuatro\r\n", disco.Archivos["r"]);
  EXPECT_FALSE(archivos.EstaAbierto(nuevo));
}

TEST(LeerLinea, MasLargaQueElMaximoDesborda) {
  DiscoMemoria disco;
  disco.TrozoLectura = qsizetype{1} << 20;
  disco.Archivos["f"] =
      QByteArray(kLongitudMaximaLinea, 'x') + "\r\n" + QByteArray(kLongitudMaximaLinea + 1, 'y');
  ArchivosSecuenciales archivos(disco);
  const int n = archivos.AbrirLibre("f", ArchivosSecuenciales::Modo::Lectura);
  EXPECT_EQ(kLongitudMaximaLinea, archivos.LeerLinea(n).size()) << "una línea del máximo se lee";
  try {
    archivos.LeerLinea(n);
    ADD_FAILURE();
  } catch (const ErrorEjecucion& error) {
    EXPECT_EQ(kErrorDesbordamiento, error.Numero());
    EXPECT_EQ(QString::fromUtf8("Desbordamiento: una línea del archivo «f» pasa de 64 MiB"),
              error.Descripcion());
  }
}

TEST(DiscoReal, ErroresConNumeroYRuta) {
  QTemporaryDir dir;
  DiscoReal disco;
  ArchivosSecuenciales archivos(disco);
  const QString ruta = dir.filePath("salida.txt");
  const int n = archivos.AbrirLibre(ruta, ArchivosSecuenciales::Modo::Escritura);
  archivos.EscribirLinea(n, QByteArray(300000, 'x'));
  archivos.Cerrar(n);
  const int m = archivos.AbrirLibre(ruta, ArchivosSecuenciales::Modo::Lectura);
  EXPECT_EQ(300000, archivos.LeerLinea(m).size());
  EXPECT_TRUE(archivos.Fin(m));

  struct Caso {
    const char* nombre;
    QString ruta;
    int numero;
    QString causa;
  };
  const Caso casos[] = {
      {"no existe", dir.filePath("no-existe"), kErrorArchivoNoEncontrado, ": no existe"},
      {"directorio que falta", dir.filePath("falta/x"), kErrorRutaNoEncontrada,
       ": falta un directorio de la ruta"},
      {"ruta vacia", "", kErrorAccesoRuta, "No se puede abrir para lectura un archivo sin nombre"},
      {"un directorio", dir.path(), kErrorAccesoRuta, ": es un directorio"},
      // Would wait in open() for a writer that never comes.
      {"una tuberia con nombre", Fifo(dir.filePath("tuberia")), kErrorAccesoRuta,
       ": es una tubería con nombre (FIFO), no un archivo normal"},
      {"un dispositivo", "/dev/zero", kErrorAccesoRuta,
       ": es un dispositivo de caracteres, no un archivo normal"},
      {"un socket", Socket(dir.filePath("socket")), kErrorAccesoRuta,
       ": es un socket o un dispositivo que no existe"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    try {
      archivos.AbrirLibre(caso.ruta, ArchivosSecuenciales::Modo::Lectura);
      ADD_FAILURE();
    } catch (const ErrorEjecucion& error) {
      EXPECT_EQ(caso.numero, error.Numero());
      EXPECT_TRUE(error.Descripcion().endsWith(caso.causa)) << error.what();
      if (!caso.ruta.isEmpty()) {
        EXPECT_TRUE(error.Descripcion().contains(caso.ruta));
      }
    }
  }
}

TEST(AbrirArchivoRegular, DevuelveUnDescriptorDeLecturasBloqueantes) {
  QTemporaryDir dir;
  EscribirArchivo(dir.filePath("a"), "hola");
  const AperturaRegular regular = AbrirArchivoRegular(QFile::encodeName(dir.filePath("a")));
  ASSERT_GE(regular.Descriptor, 0);
  EXPECT_EQ(0, ::fcntl(regular.Descriptor, F_GETFL) & O_NONBLOCK);
  EXPECT_NE(0, ::fcntl(regular.Descriptor, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(4, regular.Datos.st_size);
  char bytes[8];
  EXPECT_EQ(4, ::read(regular.Descriptor, bytes, sizeof bytes));
  ::close(regular.Descriptor);

  const AperturaRegular fifo = AbrirArchivoRegular(QFile::encodeName(Fifo(dir.filePath("f"))));
  EXPECT_EQ(-1, fifo.Descriptor);
  EXPECT_EQ(0, fifo.Error);
  EXPECT_EQ(static_cast<mode_t>(S_IFIFO), fifo.Tipo);

  const AperturaRegular falta = AbrirArchivoRegular(QFile::encodeName(dir.filePath("no")));
  EXPECT_EQ(-1, falta.Descriptor);
  EXPECT_EQ(ENOENT, falta.Error);
}

TEST(LeerCampos, LoMismoQueLeerCampoUnoAUnoYContarCampos) {
  const QByteArray grande = "\"" + QByteArray(300000, 'x') + "\"\"y,\r\nz\" cola ,fin";
  const QByteArray contenidos[] = {
      Mezcla("ab,\r\n", 5000),
      Mezcla("abcdefgh ,\r\n\r\n", 5000),
      Mezcla("abcd ,\r\n\"", 5000),
      "",
      "a,b,c\r\n",
      "  a  , b\r\n\"x, y\",z\n\" a \",b",
      "\"di \"\"hola\"\"\",b\r\r\n\n,,",
      "\"a\"b,c\r\n\"sin cierre, sigue\r\nhasta el final",
      "uno\rdos\r",
      "   ",
      "a\r\nb\r\nc\r\n\r\r\n,x",
      "uno,dos,tres\r\n\"cuatro\" ,cinco\rseis",
      grande,
  };
  for (const QByteArray& contenido : contenidos) {
    for (const qsizetype trozo : {qsizetype{1}, qsizetype{7}, qsizetype{1} << 20}) {
      for (const qsizetype lote : {qsizetype{1}, qsizetype{3}, qsizetype{1024}}) {
        SCOPED_TRACE((contenido.left(40) + " trozo " + QByteArray::number(trozo) + " lote " +
                      QByteArray::number(lote))
                         .toStdString());
        DiscoMemoria disco;
        disco.TrozoLectura = trozo;
        disco.Archivos["f"] = contenido;
        ArchivosSecuenciales archivos(disco);
        const int n = archivos.AbrirLibre("f", ArchivosSecuenciales::Modo::Lectura);
        Lista campos;
        std::vector<QByteArrayView> vistas;
        for (;;) {
          vistas.clear();
          archivos.LeerCampos(n, vistas, lote);
          ASSERT_LE(static_cast<qsizetype>(vistas.size()), lote);
          if (vistas.empty()) break;
          for (const QByteArrayView vista : vistas) campos.push_back(vista.toByteArray());
        }
        EXPECT_TRUE(archivos.Fin(n));
        EXPECT_EQ(LeerTodo(contenido, &ArchivosSecuenciales::LeerCampo), campos);

        const int m = archivos.AbrirLibre("f", ArchivosSecuenciales::Modo::Lectura);
        qint64 contados = 0;
        for (qint64 parte = archivos.ContarCampos(m); parte > 0; parte = archivos.ContarCampos(m)) {
          contados += parte;
        }
        EXPECT_EQ(static_cast<qint64>(campos.size()), contados);
        EXPECT_TRUE(archivos.Fin(m));
      }
    }
  }
  EXPECT_EQ(QByteArray(300000, 'x') + "\"y,\r\nz cola",
            LeerTodo(grande, &ArchivosSecuenciales::LeerCampo)[0])
      << "un campo más grande que el búfer";
}

TEST(ArchivosSecuenciales, MismoArchivoSegunElDisco) {
  QTemporaryDir dir;
  DiscoReal disco;
  ArchivosSecuenciales archivos(disco);
  QFile(dir.filePath("a")).open(QIODevice::WriteOnly);
  EXPECT_TRUE(archivos.MismoArchivo(dir.filePath("a"), dir.path() + "/./a"));
  EXPECT_FALSE(archivos.MismoArchivo(dir.filePath("a"), dir.filePath("b")));
  EXPECT_TRUE(archivos.MismoArchivo(dir.filePath("b"), dir.path() + "/x/../b"))
      << "también si aún no existe";
}
