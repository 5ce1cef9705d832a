#include "listcleaner/pase_remocion.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <array>
#include <random>
#include <vector>

#include "common/error.h"
#include "common/texto.h"
#include "tests/support/avisos_grabados.h"
#include "tests/support/disco_memoria.h"

namespace {

using Modo = ArchivosSecuenciales::Modo;

// A request record of 19 fields with `direccion` as its 4th.
QByteArray Solicitud(const QByteArray& direccion, const QByteArray& finDeLinea = "\r\n") {
  return "alta,2024-01-05,web," + direccion + ",5,6,7,8,9,10,11,12,13,14,15,16,17,18,19" +
         finDeLinea;
}

// What the operator sees once a pass is over: the labels and the boxes.
struct Vista {
  QString Mensaje = QStringLiteral(".");
  QString Muestra = QStringLiteral("0");
  QString Removidos = QStringLiteral("0");

  void Aplicar(const ProgresoPase& progreso) {
    if (progreso.Procesados > 0) {
      Muestra = TextoMuestra(progreso);
      Removidos = QString::number(progreso.Removidos);
    }
    if (progreso.Mensaje) Mensaje = DecodificarAnsi(*progreso.Mensaje);
  }
};

// One window's worth of pass: files in memory, boxes recorded, labels kept.
struct Corrida {
  DiscoMemoria Disco;
  ArchivosSecuenciales Archivos{Disco};
  AvisosGrabados Avisos;
  Vista Etiquetas;
  std::vector<ProgresoPase> Cedidos;
  std::function<std::chrono::steady_clock::time_point()> Reloj = [] {
    return std::chrono::steady_clock::time_point{};
  };

  ResultadoPase Ejecutar(const QString& solicitudes = QStringLiteral("sol.csv"),
                         const QString& direcciones = QStringLiteral("dir.txt")) {
    EntornoPase entorno{Archivos, Avisos,
                        [this](const ProgresoPase& progreso) {
                          Cedidos.push_back(progreso);
                          Etiquetas.Aplicar(progreso);
                          return true;
                        },
                        Reloj};
    return EjecutarPase(solicitudes, direcciones, entorno);
  }
};

// The pass as first conceived: the request file opened and read from its
// beginning for every address, 19 reads per record resuming after a read
// past the end, the comparison of decoded texts.
struct Referencia {
  QByteArray Nuevo;
  QByteArray Removido;
  Vista Etiquetas;
};

Referencia PaseReferencia(const QByteArray& solicitudes, const QByteArray& direcciones,
                          const QByteArray& removidoPrevio) {
  DiscoMemoria disco;
  disco.Archivos["s"] = solicitudes;
  disco.Archivos["d"] = direcciones;
  disco.Archivos["Removido_d"] = removidoPrevio;
  ArchivosSecuenciales archivos(disco);
  auto leer = [&archivos](int numero, QByteArray& campo) {
    try {
      campo = archivos.LeerCampo(numero);
    } catch (const ErrorEjecucion& error) {
      if (error.Numero() != kErrorEntradaPasadaFinal) throw;
    }
  };
  Referencia resultado;
  std::int64_t total = 0;
  std::int64_t procesados = 0;
  std::int64_t removidos = 0;
  std::array<QByteArray, 19> campos;
  QByteArray direccion;

  const int contadas = archivos.AbrirLibre("d", Modo::Lectura);
  while (!archivos.Fin(contadas)) {
    leer(contadas, direccion);
    ++total;
  }
  archivos.Cerrar(contadas);
  const int leidas = archivos.AbrirLibre("d", Modo::Lectura);
  const int nuevas = archivos.AbrirLibre("Nuevo_d", Modo::Escritura);
  const int quitadas = archivos.AbrirLibre("Removido_d", Modo::Anexar);
  while (!archivos.Fin(leidas)) {
    leer(leidas, direccion);
    bool encontrada = false;
    ++procesados;
    resultado.Etiquetas.Muestra = QStringLiteral("%1 de %2").arg(procesados).arg(total);
    resultado.Etiquetas.Removidos = QString::number(removidos);
    const int pedidas = archivos.AbrirLibre("s", Modo::Lectura);
    while (!archivos.Fin(pedidas)) {
      for (QByteArray& campo : campos) leer(pedidas, campo);
      if (IgualesSinMayusculas(Recortar(DecodificarAnsi(campos[3])),
                               Recortar(DecodificarAnsi(direccion)))) {
        encontrada = true;
        break;
      }
      resultado.Etiquetas.Mensaje = DecodificarAnsi(direccion);
    }
    archivos.Cerrar(pedidas);
    if (encontrada) {
      ++removidos;
      archivos.EscribirLinea(quitadas, direccion);
    } else {
      archivos.EscribirLinea(nuevas, direccion);
    }
  }
  archivos.CerrarTodos();
  resultado.Nuevo = disco.Archivos["Nuevo_d"];
  resultado.Removido = disco.Archivos["Removido_d"];
  return resultado;
}

}  // namespace

TEST(EjecutarPase, CasosDelArchivoDeSolicitudesYDelDeDirecciones) {
  struct Caso {
    const char* nombre;
    QByteArray solicitudes;
    QByteArray direcciones;
    QByteArray nuevo;
    QByteArray removido;
    const char* muestra;
    const char* removidos;
    QString mensaje;
  };
  const Caso casos[] = {
      {"sin mayusculas ni espacios", Solicitud("  ANA@X.COM ") + Solicitud("luis@y.es"),
       "ana@x.com\r\npepe@x.com\r\nLuis@Y.es\r\n", "pepe@x.com\r\n", "ana@x.com\r\nLuis@Y.es\r\n",
       "3 de 3", "1", "Luis@Y.es"},
      {"letras acentuadas",
       Solicitud("JOS\xC9@\xD1"
                 "and\xDA.es"),
       "jos\xE9@\xF1"
       "and\xFA.es\n",
       "",
       "jos\xE9@\xF1"
       "and\xFA.es\r\n",
       "1 de 1", "0", "."},
      {"cuarto campo entre comillas con coma", Solicitud("\"x,y@z\""), "\"x,y@z\"\r\nx\r\n",
       "x\r\n", "x,y@z\r\n", "2 de 2", "1", "x"},
      {"solicitudes vacias conservan todo", "", "a,b\r\n", "a\r\nb\r\n", "", "2 de 2", "0", "."},
      {"direcciones vacias", Solicitud("a"), "", "", "", "0", "0", "."},
      {"espacios interiores se conservan", Solicitud("ana maria@x"), "  Ana  Maria@x \r\n",
       "Ana  Maria@x\r\n", "", "1 de 1", "0", "Ana  Maria@x"},
      {"registro corto al final compara su cuarto campo", Solicitud("a") + "1,2,3,corto@x,5",
       "corto@x\r\nb\r\n", "b\r\n", "corto@x\r\n", "2 de 2", "1", "b"},
      {"solicitud de menos de cuatro campos pide la direccion vacia", "1,2,3\r\n", "a\r\n\r\nb\r\n",
       "a\r\nb\r\n", "\r\n", "3 de 3", "1", "b"},
      {"linea en blanco es una direccion", Solicitud("a"), "\r\nx\r\n", "\r\nx\r\n", "", "2 de 2",
       "0", "x"},
      {"registro que sigue en la linea siguiente",
       "1,2,3,a@x,5,6,7,8,9,10\r\n11,12,13,14,15,16,17,18,19\r\n" + Solicitud("b@x"), "b@x\rA@X\r",
       "", "b@x\r\nA@X\r\n", "2 de 2", "1", "b@x"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    Corrida corrida;
    corrida.Disco.Archivos["sol.csv"] = caso.solicitudes;
    corrida.Disco.Archivos["dir.txt"] = caso.direcciones;
    const ResultadoPase resultado = corrida.Ejecutar();
    EXPECT_EQ(ResultadoPase::Final::Completado, resultado.Estado);
    EXPECT_EQ(caso.nuevo, corrida.Disco.Archivos["Nuevo_dir.txt"]);
    EXPECT_EQ(caso.removido, corrida.Disco.Archivos["Removido_dir.txt"]);
    EXPECT_EQ(QString::fromUtf8(caso.muestra), corrida.Etiquetas.Muestra);
    EXPECT_EQ(QString::fromUtf8(caso.removidos), corrida.Etiquetas.Removidos);
    EXPECT_EQ(caso.mensaje, corrida.Etiquetas.Mensaje);
    EXPECT_EQ(resultado.Leidas, resultado.Conservadas + resultado.Removidas);
    ASSERT_EQ(1u, corrida.Avisos.Cajas.size());
    EXPECT_EQ(QStringLiteral("Termineee!!!"), corrida.Avisos.Cajas[0].Texto);
    EXPECT_EQ(QStringLiteral("Cartero"), corrida.Avisos.Cajas[0].Titulo);
    EXPECT_EQ(Avisos::Icono::Ninguno, corrida.Avisos.Cajas[0].Icono);
    EXPECT_EQ(1, corrida.Archivos.SiguienteLibre()) << "todos los archivos quedan cerrados";
  }
}

TEST(EjecutarPase, DosPasadasDoblanLasRemovidasYReescribenLasNuevas) {
  Corrida corrida;
  corrida.Disco.Archivos["sol.csv"] = Solicitud("b");
  corrida.Disco.Archivos["dir.txt"] = "a\r\nb\r\n";
  corrida.Disco.Archivos["Nuevo_dir.txt"] = "viejo\r\n";
  corrida.Ejecutar();
  corrida.Ejecutar();
  EXPECT_EQ(QByteArray("a\r\n"), corrida.Disco.Archivos["Nuevo_dir.txt"]);
  EXPECT_EQ(QByteArray("b\r\nb\r\n"), corrida.Disco.Archivos["Removido_dir.txt"]);
  EXPECT_EQ(2u, corrida.Avisos.Cajas.size());
}

TEST(EjecutarPase, NombresRecortadosYPrefijadosEnteros) {
  Corrida corrida;
  corrida.Disco.Archivos["mis solicitudes.csv"] = Solicitud("b");
  corrida.Disco.Archivos["datos/mi lista.txt"] = "a\r\nb\r\n";
  corrida.Ejecutar(QStringLiteral("  mis solicitudes.csv "),
                   QStringLiteral(" datos/mi lista.txt  "));
  EXPECT_EQ(QByteArray("a\r\n"), corrida.Disco.Archivos["Nuevo_datos/mi lista.txt"]);
  EXPECT_EQ(QByteArray("b\r\n"), corrida.Disco.Archivos["Removido_datos/mi lista.txt"]);
}

TEST(EjecutarPase, FalloMuestraElNumeroYDejaLosArchivosAbiertos) {
  Corrida corrida;
  corrida.Disco.Archivos["dir.txt"] = "a\r\nb\r\n";
  corrida.Disco.Archivos["Removido_dir.txt"] = "previo\r\n";
  const ResultadoPase resultado = corrida.Ejecutar(QStringLiteral("falta.csv"));
  EXPECT_EQ(ResultadoPase::Final::Fallido, resultado.Estado);
  EXPECT_EQ(kErrorArchivoNoEncontrado, resultado.NumeroError);
  ASSERT_EQ(1u, corrida.Avisos.Cajas.size());
  EXPECT_EQ(QStringLiteral("53"), corrida.Avisos.Cajas[0].Texto);
  EXPECT_EQ(QStringLiteral("Oops!! Que paso??? "), corrida.Avisos.Cajas[0].Titulo);
  EXPECT_EQ(Avisos::Icono::Critico, corrida.Avisos.Cajas[0].Icono);
  EXPECT_TRUE(corrida.Archivos.EstaAbierto(1)) << "direcciones";
  EXPECT_TRUE(corrida.Archivos.EstaAbierto(2)) << "nuevas";
  EXPECT_TRUE(corrida.Archivos.EstaAbierto(3)) << "removidas";
  EXPECT_FALSE(corrida.Archivos.EstaAbierto(4));
  EXPECT_EQ(QByteArray(""), corrida.Disco.Archivos["Nuevo_dir.txt"]) << "creado antes del fallo";

  // The kept-address file is still open for writing: the same pass stops
  // where it opens it again.
  corrida.Disco.Archivos["sol.csv"] = Solicitud("a");
  corrida.Ejecutar();
  ASSERT_EQ(2u, corrida.Avisos.Cajas.size());
  EXPECT_EQ(QStringLiteral("55"), corrida.Avisos.Cajas[1].Texto);

  // A pass that runs to its end closes everything, the leftovers included.
  corrida.Disco.Archivos["otra.txt"] = "a\r\n";
  EXPECT_EQ(ResultadoPase::Final::Completado,
            corrida.Ejecutar(QStringLiteral("sol.csv"), QStringLiteral("otra.txt")).Estado);
  EXPECT_EQ(1, corrida.Archivos.SiguienteLibre());
  EXPECT_EQ(QByteArray("previo\r\n"), corrida.Disco.Archivos["Removido_dir.txt"]);
}

TEST(EjecutarPase, ErroresAntesDeAbrirLasSalidas) {
  struct Caso {
    const char* nombre;
    QString solicitudes;
    QString direcciones;
    const char* texto;
  };
  const Caso casos[] = {
      {"falta el archivo de direcciones", QStringLiteral("sol.csv"), QStringLiteral("falta.txt"),
       "53"},
      {"solicitudes son el archivo de nuevas", QStringLiteral("Nuevo_dir.txt"),
       QStringLiteral("dir.txt"), "75"},
      {"solicitudes son el archivo de removidas", QStringLiteral("Removido_dir.txt"),
       QStringLiteral("dir.txt"), "75"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    Corrida corrida;
    corrida.Disco.Archivos["dir.txt"] = "a\r\n";
    corrida.Disco.Archivos["sol.csv"] = Solicitud("a");
    corrida.Disco.Archivos["Nuevo_dir.txt"] = Solicitud("a");
    corrida.Disco.Archivos["Removido_dir.txt"] = Solicitud("a");
    EXPECT_EQ(ResultadoPase::Final::Fallido,
              corrida.Ejecutar(caso.solicitudes, caso.direcciones).Estado);
    ASSERT_EQ(1u, corrida.Avisos.Cajas.size());
    EXPECT_EQ(QString::fromUtf8(caso.texto), corrida.Avisos.Cajas[0].Texto);
    EXPECT_EQ(1, corrida.Archivos.SiguienteLibre()) << "nada quedó abierto";
    EXPECT_EQ(Solicitud("a"), corrida.Disco.Archivos["Nuevo_dir.txt"]) << "nada se vació";
    EXPECT_EQ(Solicitud("a"), corrida.Disco.Archivos["Removido_dir.txt"]);
  }
}

TEST(EjecutarPase, CedeSegunElRelojYNoPorRegistro) {
  QByteArray direcciones;
  for (int i = 0; i < 5000; ++i) direcciones += "d" + QByteArray::number(i) + "\r\n";
  QByteArray solicitudes;
  for (int i = 0; i < 3000; i += 3) solicitudes += Solicitud("D" + QByteArray::number(i));
  solicitudes += Solicitud("D4999");

  // A clock that never moves: only the final state is handed out.
  Corrida quieta;
  quieta.Disco.Archivos["sol.csv"] = solicitudes;
  quieta.Disco.Archivos["dir.txt"] = direcciones;
  quieta.Ejecutar();
  ASSERT_EQ(1u, quieta.Cedidos.size());
  EXPECT_EQ(QStringLiteral("5000 de 5000"), TextoMuestra(quieta.Cedidos[0]));
  EXPECT_EQ(1000, quieta.Cedidos[0].Removidos) << "antes de comparar la última dirección";
  EXPECT_EQ(1001, quieta.Disco.Archivos["Removido_dir.txt"].count("\r\n"));

  // A clock a second ahead at every look: the state along the way.
  Corrida apurada;
  apurada.Disco.Archivos = quieta.Disco.Archivos;
  apurada.Disco.Archivos.erase("Nuevo_dir.txt");
  apurada.Disco.Archivos.erase("Removido_dir.txt");
  std::chrono::steady_clock::time_point ahora{};
  apurada.Reloj = [&ahora] { return ahora += std::chrono::seconds(1); };
  apurada.Ejecutar();
  ASSERT_GT(apurada.Cedidos.size(), 5u);
  std::int64_t anteriores = 0;
  bool contando = true;
  for (const ProgresoPase& progreso : apurada.Cedidos) {
    if (progreso.Etapa != ProgresoPase::Fase::Contando) {
      if (contando) {
        EXPECT_EQ(5000, progreso.Total) << "el total se conoce al terminar de contar";
      }
      contando = false;
    }
    EXPECT_GE(progreso.Procesados, anteriores);
    EXPECT_LE(progreso.Removidos, progreso.Procesados);
    anteriores = progreso.Procesados;
  }
  EXPECT_FALSE(contando);
  EXPECT_EQ(QStringLiteral("5000 de 5000"), TextoMuestra(apurada.Cedidos.back()));
  EXPECT_EQ(quieta.Disco.Archivos["Nuevo_dir.txt"], apurada.Disco.Archivos["Nuevo_dir.txt"]);
  EXPECT_EQ(quieta.Disco.Archivos["Removido_dir.txt"], apurada.Disco.Archivos["Removido_dir.txt"]);
}

TEST(EjecutarPase, CancelarParaSinTocarLosArchivos) {
  QByteArray direcciones;
  for (int i = 0; i < 5000; ++i) direcciones += "d" + QByteArray::number(i) + "\r\n";
  Corrida corrida;
  corrida.Disco.Archivos["sol.csv"] = Solicitud("d1");
  corrida.Disco.Archivos["dir.txt"] = direcciones;
  std::chrono::steady_clock::time_point ahora{};
  int cedidos = 0;
  std::int64_t procesados = 0;
  EntornoPase entorno{corrida.Archivos, corrida.Avisos,
                      [&](const ProgresoPase& progreso) {
                        if (progreso.Procesados == 0) return true;
                        // What "Cancelar" does before the pass hears of it.
                        ++cedidos;
                        procesados = progreso.Procesados;
                        corrida.Archivos.CerrarTodos();
                        return false;
                      },
                      [&ahora] { return ahora += std::chrono::seconds(1); }};
  const ResultadoPase resultado = EjecutarPase("sol.csv", "dir.txt", entorno);
  EXPECT_EQ(ResultadoPase::Final::Cancelado, resultado.Estado);
  EXPECT_EQ(1, cedidos);
  EXPECT_TRUE(corrida.Avisos.Cajas.empty());
  EXPECT_GT(procesados, 0);
  EXPECT_LT(procesados, 5000);
  const QByteArray escritas =
      corrida.Disco.Archivos["Nuevo_dir.txt"] + corrida.Disco.Archivos["Removido_dir.txt"];
  EXPECT_EQ(procesados, escritas.count("\r\n")) << "lo procesado llega al disco, nada más";
}

TEST(EjecutarPase, ArchivosRealesJuntoAlDeDirecciones) {
  QTemporaryDir dir;
  const QString anterior = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir.path()));
  {
    QFile solicitudes(QStringLiteral("sol.csv"));
    ASSERT_TRUE(solicitudes.open(QIODevice::WriteOnly));
    solicitudes.write(Solicitud("b@x"));
    QFile lista(QStringLiteral("dir.txt"));
    ASSERT_TRUE(lista.open(QIODevice::WriteOnly));
    lista.write("a@x\r\nB@X\r\n");
  }
  DiscoReal disco;
  ArchivosSecuenciales archivos(disco);
  AvisosGrabados avisos;
  EntornoPase entorno{archivos, avisos, [](const ProgresoPase&) { return true; }};
  const ResultadoPase hecho = EjecutarPase("sol.csv", "dir.txt", entorno);
  // With a directory in the name the prefix stands in front of the
  // directory, which does not exist.
  const ResultadoPase conRuta =
      EjecutarPase(dir.filePath("sol.csv"), dir.filePath("dir.txt"), entorno);
  QDir::setCurrent(anterior);

  EXPECT_EQ(ResultadoPase::Final::Completado, hecho.Estado);
  QFile nuevas(dir.filePath("Nuevo_dir.txt"));
  ASSERT_TRUE(nuevas.open(QIODevice::ReadOnly));
  EXPECT_EQ(QByteArray("a@x\r\n"), nuevas.readAll());
  QFile removidas(dir.filePath("Removido_dir.txt"));
  ASSERT_TRUE(removidas.open(QIODevice::ReadOnly));
  EXPECT_EQ(QByteArray("B@X\r\n"), removidas.readAll());

  EXPECT_EQ(ResultadoPase::Final::Fallido, conRuta.Estado);
  ASSERT_EQ(2u, avisos.Cajas.size());
  EXPECT_EQ(QStringLiteral("76"), avisos.Cajas[1].Texto);
}

TEST(EjecutarPase, IgualQueReleerLasSolicitudesParaCadaDireccion) {
  // Fields as they stand in a file, some of them equal apart from case and
  // spaces, in Windows-1252.
  const std::vector<QByteArray> direcciones = {
      "ana@x.com",
      "ANA@X.COM",
      " ana@x.com  ",
      "jos\xE9@\xF1"
      "and\xFA.es",
      "JOS\xC9@\xD1"
      "AND\xDA.ES",
      "\"x,y@z\"",
      "\"X,Y@Z\"",
      "",
      "   ",
      "\xFF@a",
      "\x9F@A",
      "\xB5@b",
      "\x8C@c",
      "\x9C@C",
      "\"di \"\"hola\"\"\"",
      "\"a\"b",
      "tab\t@x",
      "\xA0nbsp@x",
      "\"\r\n\"",
      "\"abierta",
  };
  const std::vector<QByteArray> relleno = {"1", "", "\"q,r\"", " s ", "t\"u"};
  const std::vector<QByteArray> fines = {"\r\n", "\n", "\r", ","};

  for (unsigned semilla = 1; semilla <= 400; ++semilla) {
    SCOPED_TRACE(semilla);
    std::mt19937 azar(semilla);
    auto uno = [&azar](const std::vector<QByteArray>& de) {
      return de[std::uniform_int_distribution<size_t>(0, de.size() - 1)(azar)];
    };
    auto hasta = [&azar](int n) { return std::uniform_int_distribution<int>(0, n)(azar); };

    QByteArray solicitudes;
    const int campos = hasta(4) == 0 ? hasta(4) : hasta(8 * 19);
    for (int i = 0; i < campos; ++i) {
      solicitudes += i % 19 == 3 ? uno(direcciones) : uno(relleno);
      if (i + 1 < campos || hasta(1) == 0) solicitudes += i % 19 == 18 ? uno(fines) : ",";
    }
    QByteArray lista;
    const int cuantas = hasta(3) == 0 ? hasta(2) : hasta(30);
    for (int i = 0; i < cuantas; ++i) {
      lista += uno(direcciones);
      if (i + 1 < cuantas || hasta(1) == 0) lista += uno(fines);
    }
    const QByteArray previo = hasta(1) == 0 ? QByteArray() : QByteArray("antes\r\n");

    const Referencia esperado = PaseReferencia(solicitudes, lista, previo);
    Corrida corrida;
    corrida.Disco.TrozoLectura = 1 + hasta(40);
    corrida.Disco.Archivos["s"] = solicitudes;
    corrida.Disco.Archivos["d"] = lista;
    corrida.Disco.Archivos["Removido_d"] = previo;
    const ResultadoPase resultado = corrida.Ejecutar(QStringLiteral("s"), QStringLiteral("d"));
    ASSERT_EQ(ResultadoPase::Final::Completado, resultado.Estado);
    EXPECT_EQ(esperado.Nuevo, corrida.Disco.Archivos["Nuevo_d"]);
    EXPECT_EQ(esperado.Removido, corrida.Disco.Archivos["Removido_d"]);
    EXPECT_EQ(esperado.Etiquetas.Muestra, corrida.Etiquetas.Muestra);
    EXPECT_EQ(esperado.Etiquetas.Removidos, corrida.Etiquetas.Removidos);
    EXPECT_EQ(esperado.Etiquetas.Mensaje, corrida.Etiquetas.Mensaje);
    EXPECT_EQ(resultado.Leidas, resultado.Conservadas + resultado.Removidas);
  }
}
