#include "common/archivos.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/diario_anexo.h"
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

// The file "f" holding `contenido` on a disk in memory that hands it out
// `trozo` bytes at a time.
struct EnMemoria {
  EnMemoria(const QByteArray& contenido, qsizetype trozo) {
    Disco.TrozoLectura = trozo;
    Disco.Archivos["f"] = contenido;
  }
  int Abrir() { return Archivos.AbrirLibre("f", ArchivosSecuenciales::Modo::Lectura); }

  DiscoMemoria Disco;
  ArchivosSecuenciales Archivos{Disco};
};

// Reads `contenido` to its end with `leer` (LeerLinea or LeerCampo).
Lista LeerTodo(const QByteArray& contenido, QByteArray (ArchivosSecuenciales::*leer)(int),
               qsizetype trozo = 7) {
  EnMemoria f(contenido, trozo);
  ArchivosSecuenciales& archivos = f.Archivos;
  const int n = f.Abrir();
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
  // A limit of a few buffers stands for the 64 MiB one.
  constexpr qsizetype kMaximo = qsizetype{3} << 20;
  DiscoMemoria disco;
  disco.TrozoLectura = qsizetype{1} << 20;
  disco.Archivos["f"] = QByteArray(kMaximo, 'x') + "\r\n" + QByteArray(kMaximo + 1, 'y');
  ArchivosSecuenciales archivos(disco);
  archivos.LimitarLineas(kMaximo);
  const int n = archivos.AbrirLibre("f", ArchivosSecuenciales::Modo::Lectura);
  EXPECT_EQ(kMaximo, archivos.LeerLinea(n).size()) << "una línea del máximo se lee";
  try {
    archivos.LeerLinea(n);
    ADD_FAILURE();
  } catch (const ErrorEjecucion& error) {
    EXPECT_EQ(kErrorDesbordamiento, error.Numero());
    EXPECT_EQ(QString::fromUtf8("Desbordamiento: una línea del archivo «f» pasa de 3 MiB"),
              error.Descripcion());
  }
}

// Every file of this disk is an endless run of one byte, as a device or a
// file with no separators at all would be; it counts what it hands out.
class DiscoSinFin : public DiscoMemoria {
 public:
  std::unique_ptr<FlujoLectura> AbrirLectura(const QString&) override {
    return std::make_unique<Flujo>(Leidos);
  }
  qint64 Leidos = 0;

 private:
  struct Flujo : FlujoLectura {
    explicit Flujo(qint64& leidos) : leidos_(leidos) {}
    qsizetype Leer(char* destino, qsizetype maximo) override {
      std::memset(destino, 'x', static_cast<size_t>(maximo));
      leidos_ += maximo;
      return maximo;
    }
    qsizetype LeerDesde(qint64, char* destino, qsizetype maximo) override {
      std::memset(destino, 'x', static_cast<size_t>(maximo));
      return maximo;
    }
    qint64& leidos_;
  };
};

TEST(LimitarCampos, UnCampoSinFinSeCortaAlPasarDelLimite) {
  constexpr qsizetype kLimite = 64 * 1024;
  struct Caso {
    const char* nombre;
    std::function<void(ArchivosSecuenciales&, int)> leer;
  };
  const Caso casos[] = {
      {"LeerCampo", [](ArchivosSecuenciales& a, int n) { a.LeerCampo(n); }},
      {"LeerCampos",
       [](ArchivosSecuenciales& a, int n) {
         std::vector<QByteArrayView> campos;
         a.LeerCampos(n, campos, 10);
       }},
      {"ContarCampos", [](ArchivosSecuenciales& a, int n) { a.ContarCampos(n); }},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    DiscoSinFin disco;
    ArchivosSecuenciales archivos(disco);
    const int n = archivos.AbrirLibre("lista", ArchivosSecuenciales::Modo::Lectura);
    archivos.LimitarCampos(n, kLimite, QStringLiteral("la dirección"));
    try {
      caso.leer(archivos, n);
      ADD_FAILURE();
    } catch (const ErrorEjecucion& error) {
      EXPECT_EQ(kErrorDesbordamiento, error.Numero());
      EXPECT_EQ(
          QString::fromUtf8("Desbordamiento: la dirección de la línea 1 de «lista» pasa de 64 KiB"),
          error.Descripcion());
    }
    // One read of the reader's buffer, at most two: never the whole file.
    EXPECT_LE(disco.Leidos, 2 * 256 * 1024);
  }

  // And the line reader stops at its own limit.
  DiscoSinFin disco;
  ArchivosSecuenciales archivos(disco);
  archivos.LimitarLineas(kLimite);
  const int n = archivos.AbrirLibre("f", ArchivosSecuenciales::Modo::Lectura);
  EXPECT_EQ(kErrorDesbordamiento, NumeroDe([&] { archivos.LeerLinea(n); }));
  EXPECT_LE(disco.Leidos, 2 * 256 * 1024);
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
      "\"a\"b,c\r\n\"cierra tarde, sigue\r\nhasta el final\"",
      "\uFEFF\"con marca\",b",
      "uno\rdos\r",
      "   ",
      "a\r\nb\r\nc\r\n\r\r\n,x",
      "uno,dos,tres\r\n\"cuatro\" ,cinco\rseis",
      grande,
      QByteArray(300000, 'y') + " ,z\r",
      QByteArray(300000, ' ') + "a",
  };
  for (const QByteArray& contenido : contenidos) {
    const Lista esperado = LeerTodo(contenido, &ArchivosSecuenciales::LeerCampo);
    for (const qsizetype trozo : {qsizetype{1}, qsizetype{7}, qsizetype{1} << 20}) {
      for (const qsizetype lote : {qsizetype{1}, qsizetype{3}, qsizetype{1024}}) {
        SCOPED_TRACE((contenido.left(40) + " trozo " + QByteArray::number(trozo) + " lote " +
                      QByteArray::number(lote))
                         .toStdString());
        EnMemoria f(contenido, trozo);
        ArchivosSecuenciales& archivos = f.Archivos;
        const int n = f.Abrir();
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
        EXPECT_EQ(esperado, campos);

        const int m = f.Abrir();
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

TEST(LeerCampo, ComillasSinCerrarEsError59ConSuLinea) {
  struct Caso {
    const char* nombre;
    QByteArray contenido;
    int linea;
  };
  const Caso casos[] = {
      {"primera linea", "\"abierta,b", 1},
      {"tras cr lf", "a,b\r\nc\r\n\"abierta\r\nsigue", 3},
      {"tras cr solos", "a\rb\r\"x", 3},
      {"tras lf solos con espacios delante", "a\nb\n  \"x", 3},
      {"tras una linea en blanco", "a\r\n\r\n\"x", 3},
      {"lf cr son dos lineas", "a\n\r\"x", 3},
      {"lineas dentro de campos cerrados cuentan", "\"uno\r\ndos\"\r\n\"tres\ndos\",\"abierta", 4},
      {"cr dentro y lf detras del cierre son dos", "\"a\r\"\n\"x", 3},
      {"marcas dobladas no cierran", "a\r\n\"di \"\"hola\"\"", 2},
      {"tras la marca de orden", "\uFEFF\"x", 1},
      {"al final de muchas lineas", QByteArray("a\r\n").repeated(100000) + "\"x", 100001},
  };
  for (const Caso& caso : casos) {
    for (const qsizetype trozo : {qsizetype{1}, qsizetype{7}, qsizetype{1} << 20}) {
      SCOPED_TRACE(std::string(caso.nombre) + " trozo " + std::to_string(trozo));
      EnMemoria f(caso.contenido, trozo);
      ArchivosSecuenciales& archivos = f.Archivos;
      const int uno = f.Abrir();
      const int lotes = f.Abrir();
      const int contados = f.Abrir();
      std::vector<QByteArrayView> vistas;
      const std::function<void()> lecturas[] = {
          [&] {
            while (!archivos.Fin(uno)) archivos.LeerCampo(uno);
          },
          [&] {
            do {
              vistas.clear();
              archivos.LeerCampos(lotes, vistas, 3);
            } while (!vistas.empty());
          },
          [&] {
            while (archivos.ContarCampos(contados) > 0) {
            }
          },
      };
      for (const std::function<void()>& lectura : lecturas) {
        try {
          lectura();
          ADD_FAILURE() << "sin error";
        } catch (const ErrorEjecucion& error) {
          EXPECT_EQ(kErrorComillasSinCerrar, error.Numero());
          EXPECT_EQ(QStringLiteral("El campo entre comillas que empieza en la línea %1 de «f» "
                                   "no se cierra")
                        .arg(caso.linea),
                    error.Descripcion());
        }
      }
    }
  }
}

TEST(DiscoReal, ComillasSinCerrarEnUnArchivoQueYaNoEsta) {
  // The line is counted by reading the open file again from its start, so a
  // file removed since it was opened still names it.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString ruta = dir.filePath(QStringLiteral("solicitudes.csv"));
  EscribirArchivo(ruta, "a\r\n\"x");
  DiscoReal disco;
  ArchivosSecuenciales archivos(disco);
  const int n = archivos.AbrirLibre(ruta, ArchivosSecuenciales::Modo::Lectura);
  ASSERT_TRUE(QFile::remove(ruta));
  try {
    while (!archivos.Fin(n)) archivos.LeerCampo(n);
    ADD_FAILURE() << "sin error";
  } catch (const ErrorEjecucion& error) {
    EXPECT_EQ(kErrorComillasSinCerrar, error.Numero());
    EXPECT_EQ(QStringLiteral("El campo entre comillas que empieza en la línea 2 de «%1» no se "
                             "cierra")
                  .arg(ruta),
              error.Descripcion());
  }
  archivos.CerrarTodos();
}

TEST(ArchivosSecuenciales, LaMarcaUtf8NoEsParteDelContenido) {
  struct Caso {
    const char* nombre;
    QByteArray contenido;
    Lista campos;
    Lista lineas;
    bool marca;
  };
  const Caso casos[] = {
      {"con marca", "\uFEFFa,b\r\nc", {"a", "b", "c"}, {"a,b", "c"}, true},
      {"solo la marca", "\xEF\xBB\xBF", {}, {}, true},
      {"marca y comillas", "\uFEFF\"a,b\"", {"a,b"}, {"\"a,b\""}, true},
      {"marca en medio se queda", "a\r\n\uFEFFb", {"a", "\uFEFFb"}, {"a", "\uFEFFb"}, false},
      {"marca a medias no es marca", "\xEF\xBB", {"\xEF\xBB"}, {"\xEF\xBB"}, false},
      {"sin marca", "a", {"a"}, {"a"}, false},
  };
  for (const Caso& caso : casos) {
    for (const qsizetype trozo : {qsizetype{1}, qsizetype{2}, qsizetype{7}}) {
      SCOPED_TRACE(std::string(caso.nombre) + " trozo " + std::to_string(trozo));
      EXPECT_EQ(caso.campos, LeerTodo(caso.contenido, &ArchivosSecuenciales::LeerCampo, trozo));
      EXPECT_EQ(caso.lineas, LeerTodo(caso.contenido, &ArchivosSecuenciales::LeerLinea, trozo));
      EnMemoria f(caso.contenido, trozo);
      ArchivosSecuenciales& archivos = f.Archivos;
      const int n = f.Abrir();
      EXPECT_EQ(caso.marca, archivos.TieneMarcaUtf8(n));
      qint64 contados = 0;
      while (const qint64 parte = archivos.ContarCampos(n)) contados += parte;
      EXPECT_EQ(static_cast<qint64>(caso.campos.size()), contados);
    }
  }
}

TEST(ArchivosSecuenciales, EsUtf8SiTodoElArchivoLoEs) {
  struct Caso {
    const char* nombre;
    QByteArray contenido;
    bool utf8;
  };
  const Caso casos[] = {
      {"vacio", "", true},
      {"ascii", "ana@x.com,luis@y.es\r\n", true},
      {"acentos",
       "jos\xC3\xA9@x,\xC3\x91"
       "and\xC3\xBA",
       true},
      {"con marca", "\uFEFFa", true},
      {"cuatro bytes", "\xF0\x9F\x98\x80", true},
      {"el ultimo caracter", "\xF4\x8F\xBF\xBF", true},
      {"no caracter", "\xEF\xBF\xBF", true},
      {"windows-1252", "jos\xE9@x", false},
      {"cortado al final", "a\xE2\x82", false},
      {"continuacion suelta", "a\x80", false},
      {"forma sobrelarga", "\xC0\xAF", false},
      {"sobrelarga de tres bytes", "\xE0\x9F\x80", false},
      {"sustituto", "\xED\xA0\x80", false},
      {"mas alla de U+10FFFF", "\xF4\x90\x80\x80", false},
      {"byte imposible", "\xFF", false},
      {"largo ascii y luego un error", QByteArray(100000, 'a') + "\xE9", false},
      {"largo con acentos", QByteArray("caf\xC3\xA9 ").repeated(20000), true},
  };
  for (const Caso& caso : casos) {
    for (const qsizetype trozo : {qsizetype{1}, qsizetype{7}, qsizetype{1} << 20}) {
      SCOPED_TRACE(std::string(caso.nombre) + " trozo " + std::to_string(trozo));
      EnMemoria f(caso.contenido, trozo);
      const int n = f.Abrir();
      while (!f.Archivos.Fin(n)) f.Archivos.LeerLinea(n);
      EXPECT_EQ(caso.utf8, f.Archivos.EsUtf8(n));
    }
  }
}

// "nuevo" (holding "viejo") opened to be written anew and "anexo" (holding
// "previo", or not there when `anexoPrevio` is false) to be appended to, both
// handed over only on confirming.
struct Pendientes {
  explicit Pendientes(bool anexoPrevio = true) : AnexoPrevio(anexoPrevio) {
    Disco.Archivos["nuevo"] = "viejo\r\n";
    if (AnexoPrevio) Disco.Archivos["anexo"] = "previo\r\n";
    Archivos = std::make_unique<ArchivosSecuenciales>(Disco);
    Nuevo = Archivos->AbrirLibre("nuevo", ArchivosSecuenciales::Modo::Escritura, kAlConfirmar);
    Anexo = Archivos->AbrirLibre("anexo", ArchivosSecuenciales::Modo::Anexar, kAlConfirmar);
  }
  void ComprobarSinCambios() {
    EXPECT_EQ(QByteArray("viejo\r\n"), Disco.Archivos["nuevo"]);
    if (AnexoPrevio) {
      EXPECT_EQ(QByteArray("previo\r\n"), Disco.Archivos["anexo"]);
    } else {
      EXPECT_EQ(0u, Disco.Archivos.count("anexo")) << "ni se crea";
    }
  }
  QByteArray Previo() const { return AnexoPrevio ? "previo\r\n" : ""; }

  static constexpr auto kAlConfirmar = ArchivosSecuenciales::Entrega::AlConfirmar;
  bool AnexoPrevio;
  DiscoMemoria Disco;
  std::unique_ptr<ArchivosSecuenciales> Archivos;
  int Nuevo = 0;
  int Anexo = 0;
};

TEST(ArchivosSecuenciales, AlConfirmarNadaLlegaAntesYTodoJuntoDespues) {
  Pendientes pendientes;
  ArchivosSecuenciales& archivos = *pendientes.Archivos;
  const QByteArray larga(300000, 'x');  // more than a buffer
  archivos.EscribirLinea(pendientes.Nuevo, "uno");
  archivos.Escribir(pendientes.Nuevo, "dos");
  archivos.EscribirLineas(pendientes.Anexo, {"tres", larga});
  pendientes.ComprobarSinCambios();
  EXPECT_EQ(2, pendientes.Disco.TemporalesVivos);
  EXPECT_EQ(kErrorArchivoYaAbierto,
            NumeroDe([&] { archivos.AbrirLibre("nuevo", ArchivosSecuenciales::Modo::Anexar); }));

  archivos.Confirmar({pendientes.Nuevo, pendientes.Anexo});
  EXPECT_EQ(QByteArray("uno\r\ndos"), pendientes.Disco.Archivos["nuevo"]);
  EXPECT_EQ("previo\r\ntres\r\n" + larga + "\r\n", pendientes.Disco.Archivos["anexo"]);
  EXPECT_EQ(0, pendientes.Disco.TemporalesVivos);
  EXPECT_EQ(1, archivos.SiguienteLibre()) << "confirmados quedan cerrados";
}

TEST(ArchivosSecuenciales, SinConfirmarNadaCambia) {
  struct Caso {
    const char* nombre;
    std::function<void(ArchivosSecuenciales&)> cerrar;
  };
  const Caso casos[] = {
      {"Cerrar",
       [](ArchivosSecuenciales& archivos) {
         for (int n = 1; n <= 3; ++n) archivos.Cerrar(n);
       }},
      {"CerrarTodos", [](ArchivosSecuenciales& archivos) { archivos.CerrarTodos(); }},
      {"al destruirse", nullptr},
  };
  for (const Caso& caso : casos) {
    for (const bool anexoPrevio : {true, false}) {
      SCOPED_TRACE(std::string(caso.nombre) + (anexoPrevio ? "" : ", sin anexo previo"));
      Pendientes pendientes(anexoPrevio);
      ArchivosSecuenciales& archivos = *pendientes.Archivos;
      archivos.AbrirLibre("falta", ArchivosSecuenciales::Modo::Escritura, Pendientes::kAlConfirmar);
      for (int n = 1; n <= 3; ++n) archivos.EscribirLineas(n, {QByteArray(300000, 'x'), "y"});
      if (caso.cerrar) {
        caso.cerrar(archivos);
        EXPECT_EQ(1, archivos.SiguienteLibre());
      } else {
        pendientes.Archivos.reset();
      }
      pendientes.ComprobarSinCambios();
      EXPECT_EQ(0u, pendientes.Disco.Archivos.count("falta")) << "ni se crea";
      EXPECT_EQ(0, pendientes.Disco.TemporalesVivos);
    }
  }
}

TEST(ArchivosSecuenciales, ConfirmarQueFallaNoDejaNadaAMedias) {
  // Every point at which the disk can fill up, and a replacement that cannot
  // be put in place after the addition went in.
  const QByteArray larga(300000, 'x');
  // Each file gets a long line and a short one: both temporaries, then the
  // addition copied to its file.
  const qsizetype necesario = 3 * (larga.size() + 2 + 5) + TextoDiario(8, "anexo").size();
  std::vector<qsizetype> espacios;
  for (qsizetype libre = 0; libre < necesario; libre += libre < 40 ? 1 : 25013) {
    espacios.push_back(libre);
  }
  espacios.insert(espacios.end(), {necesario - 1, necesario});
  for (const qsizetype libre : espacios) {
    for (const bool fallarReemplazo : {false, true}) {
      for (const bool anexoPrevio : {true, false}) {
        SCOPED_TRACE("libre " + std::to_string(libre) + (fallarReemplazo ? " sin reemplazo" : "") +
                     (anexoPrevio ? "" : " sin anexo previo"));
        Pendientes pendientes(anexoPrevio);
        ArchivosSecuenciales& archivos = *pendientes.Archivos;
        pendientes.Disco.EspacioLibre = libre;
        pendientes.Disco.FallarReemplazo = fallarReemplazo;
        int numero = 0;
        QString descripcion;
        try {
          archivos.EscribirLineas(pendientes.Nuevo, {larga, "nue"});
          archivos.EscribirLineas(pendientes.Anexo, {"ane", larga});
          archivos.Confirmar({pendientes.Nuevo, pendientes.Anexo});
        } catch (const ErrorEjecucion& error) {
          numero = error.Numero();
          descripcion = error.Descripcion();
        }
        archivos.CerrarTodos();
        EXPECT_EQ(0, pendientes.Disco.TemporalesVivos);
        if (numero == 0) {
          EXPECT_FALSE(fallarReemplazo);
          EXPECT_GE(libre, necesario);
          EXPECT_EQ(larga + "\r\nnue\r\n", pendientes.Disco.Archivos["nuevo"]);
          EXPECT_EQ(pendientes.Previo() + "ane\r\n" + larga + "\r\n",
                    pendientes.Disco.Archivos["anexo"]);
          continue;
        }
        pendientes.ComprobarSinCambios();
        if (libre < necesario) {
          EXPECT_EQ(kErrorDiscoLleno, numero);
          EXPECT_TRUE(descripcion.endsWith(QStringLiteral(": no queda espacio en el disco")));
        } else {
          EXPECT_EQ(kErrorEntradaSalida, numero);
          EXPECT_EQ(
              QStringLiteral("No se puede reemplazar «nuevo»: error de E/S en el dispositivo"),
              descripcion);
        }
      }
    }
  }
}

TEST(DiscoReal, TemporalesSinRastroHastaPublicarlos) {
  QTemporaryDir dir;
  const QString nuevo = dir.filePath("Nuevo_lista.txt");
  const QString anexo = dir.filePath("Removido_lista.txt");
  {
    QFile viejo(nuevo);
    ASSERT_TRUE(viejo.open(QIODevice::WriteOnly));
    viejo.write("viejo\r\n");
    ASSERT_TRUE(viejo.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
  }
  auto visibles = [&dir] {
    return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
  };
  DiscoReal disco;
  using Modo = ArchivosSecuenciales::Modo;
  constexpr auto kAlConfirmar = ArchivosSecuenciales::Entrega::AlConfirmar;
  for (const bool confirmar : {false, true}) {
    SCOPED_TRACE(confirmar ? "confirmados" : "cerrados sin confirmar");
    ArchivosSecuenciales archivos(disco);
    const int n = archivos.AbrirLibre(nuevo, Modo::Escritura, kAlConfirmar);
    const int r = archivos.AbrirLibre(anexo, Modo::Anexar, kAlConfirmar);
    archivos.EscribirLineas(n, {QByteArray(300000, 'n'), "fin"});
    archivos.EscribirLineas(r, {QByteArray(300000, 'r'), "fin"});
    if (!confirmar) {
      archivos.CerrarTodos();
      // The file to be appended to used to be made on opening, and stayed.
      EXPECT_EQ(QStringList({"Nuevo_lista.txt"}), visibles()) << "ni se crea el de removidas";
      EXPECT_EQ(QByteArray("viejo\r\n"), LeerArchivo(nuevo));
      continue;
    }
    archivos.Confirmar({n, r});
    EXPECT_EQ(QStringList({"Nuevo_lista.txt", "Removido_lista.txt"}), visibles());
    EXPECT_EQ(QByteArray(300000, 'n') + "\r\nfin\r\n", LeerArchivo(nuevo));
    EXPECT_EQ(QByteArray(300000, 'r') + "\r\nfin\r\n", LeerArchivo(anexo));
    EXPECT_EQ(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup,
              QFile::permissions(nuevo) & (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther))
        << "el reemplazo conserva los permisos";
  }

  // An addition that failed half-way is cut back off.
  const std::unique_ptr<FlujoEscritura> flujo = disco.AbrirEscritura(anexo, true);
  const qint64 antes = flujo->Tamano();
  flujo->Escribir("a medias", 8);
  EXPECT_EQ(antes + 8, flujo->Tamano());
  flujo->Truncar(antes);
  flujo->Sincronizar();
  flujo->Cerrar();
  EXPECT_EQ(QByteArray(300000, 'r') + "\r\nfin\r\n", LeerArchivo(anexo));

  // A folder that is not there fails where the file is opened.
  ArchivosSecuenciales archivos(disco);
  EXPECT_EQ(kErrorRutaNoEncontrada, NumeroDe([&] {
              archivos.AbrirLibre(dir.filePath("falta/x"), Modo::Escritura, kAlConfirmar);
            }));
}
