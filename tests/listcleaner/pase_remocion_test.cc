#include "listcleaner/pase_remocion.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "common/diario_anexo.h"
#include "common/error.h"
#include "common/texto.h"
#include "tests/support/avisos_grabados.h"
#include "tests/support/disco_memoria.h"

namespace {

using Modo = ArchivosSecuenciales::Modo;

// A request record of 19 fields with `direccion` as its 4th.
QByteArray Solicitud(const QByteArray& direccion, const QByteArray& finDeLinea = "\r\n") {
  // Three fields go in front and fifteen behind, which makes 19. `direccion` is pasted in raw, so
  // quotation marks or commas inside it act as file syntax: "\"x,y@z\"" is still one field, while
  // "\"b" opens a quoted field that takes in the rest of the file.
  return "alta,2024-01-05,web," + direccion + ",5,6,7,8,9,10,11,12,13,14,15,16,17,18,19" +
         finDeLinea;
}

// What the operator sees once a pass is over: the labels and the boxes.
struct Vista {
  // These starting values are also expectations: a pass over an empty address file processes
  // nothing and must leave "0", "0" and "." standing.
  QString Mensaje = QStringLiteral(".");
  QString Muestra = QStringLiteral("0");
  QString Removidos = QStringLiteral("0");

  // Folds one yield into the labels. While addresses are still being counted nothing has been
  // processed, so the two number labels keep their old text; the message changes just when the
  // yield carries one, otherwise the last one shown stays.
  void Aplicar(const ProgresoPase& progreso) {
    if (progreso.Procesados > 0) {
      Muestra = TextoMuestra(progreso);
      Removidos = QString::number(progreso.Removidos);
    }
    if (progreso.Mensaje) Mensaje = TextoMensaje(progreso);
  }
};

// One window's worth of pass: files in memory, boxes recorded, labels kept.
struct Corrida {
  // Must stay declared before Archivos, which is built from it: members are constructed in
  // declaration order and destroyed in reverse, so the disk outlives the files opened on it.
  DiscoMemoria Disco;
  ArchivosSecuenciales Archivos{Disco};
  AvisosGrabados Avisos;
  Vista Etiquetas;
  std::vector<ProgresoPase> Cedidos;
  // A clock that stands still by default, so that what is yielded does not depend on the speed of
  // the machine. Tests that need yields along the way put in a clock that advances at each look.
  std::function<std::chrono::steady_clock::time_point()> Reloj = [] {
    return std::chrono::steady_clock::time_point{};
  };
  LimitesPase Limites;

  // Builds a new environment for each call around the shared disk, files and boxes. Boxes and
  // yields therefore pile up over several calls, and a test that runs twice looks at the last box
  // or at a growing count.
  ResultadoPase Ejecutar(const QString& solicitudes = QStringLiteral("sol.csv"),
                         const QString& direcciones = QStringLiteral("dir.txt")) {
    EntornoPase entorno{Archivos, Avisos,
                        [this](const ProgresoPase& progreso) {
                          Cedidos.push_back(progreso);
                          Etiquetas.Aplicar(progreso);
                          // True tells the pass to go on; a test that wants to cancel has to build
                          // its own EntornoPase with a callback that returns false.
                          return true;
                        },
                        Reloj, Limites};
    return EjecutarPase(solicitudes, direcciones, entorno);
  }
};

// What a pass that failed with `numero` leaves: the last box shows the
// number, nothing is open and no temporary is left, nothing was written, and
// both outputs are as they were (null for one that was not there, and is
// still not).
void ComprobarFalloSinCambios(Corrida& corrida, const ResultadoPase& resultado, int numero,
                              const char* nuevo, const char* removido) {
  EXPECT_EQ(ResultadoPase::Final::Fallido, resultado.Estado);
  EXPECT_EQ(numero, resultado.NumeroError);
  EXPECT_EQ(0, resultado.Conservadas + resultado.Removidas) << "nada escrito";
  ASSERT_FALSE(corrida.Avisos.Cajas.empty());
  EXPECT_EQ(QString::number(numero), corrida.Avisos.Cajas.back().Texto);
  EXPECT_EQ(QStringLiteral("Oops!! Que paso??? "), corrida.Avisos.Cajas.back().Titulo);
  EXPECT_EQ(Avisos::Icono::Critico, corrida.Avisos.Cajas.back().Icono);
  EXPECT_EQ(1, corrida.Archivos.SiguienteLibre()) << "todo cerrado";
  EXPECT_EQ(0, corrida.Disco.TemporalesVivos);
  for (const auto& [ruta, contenido] :
       {std::pair{"Nuevo_dir.txt", nuevo}, std::pair{"Removido_dir.txt", removido}}) {
    SCOPED_TRACE(ruta);
    if (contenido == nullptr) {
      EXPECT_EQ(0u, corrida.Disco.Archivos.count(ruta)) << "no se crea";
    } else {
      EXPECT_EQ(QByteArray(contenido), corrida.Disco.Archivos[ruta]);
    }
  }
}

// Whether all of `bytes` is UTF-8, as Qt's strict decoder sees it.
bool EsUtf8(const QByteArray& bytes) {
  // Stateless makes a sequence cut short at the end of the input an error instead of something
  // kept for a next call: a lone \xC3 is reported as not UTF-8. The error flag means something
  // once the conversion has run, hence the order of the lines below.
  QStringDecoder decodificador(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString texto = decodificador(bytes);  // decoded here, not before
  return !decodificador.hasError();
}

// The pass as first conceived: the request file opened and read from its
// beginning for every address, 19 reads per record resuming after a read
// past the end, the comparison of decoded texts (each file as UTF-8 when all
// of it is, as Windows-1252 otherwise). And the rules that came later: nothing
// reaches the disk unless the pass completes, a request file with a quoted
// field that never closes fails at the first address, and a byte-order mark
// on the address file starts the kept-address file too.
struct Referencia {
  // Zero means the pass completed. After a failure Nuevo and Etiquetas stay at their defaults, so
  // callers compare them just when this is zero.
  int NumeroError = 0;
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
  auto decodificador = [](const QByteArray& archivo) {
    return [utf8 = EsUtf8(archivo)](const QByteArray& bytes) {
      return utf8 ? QString::fromUtf8(bytes) : DecodificarAnsi(bytes);
    };
  };
  const auto pedida = decodificador(solicitudes);
  const auto mostrado = decodificador(direcciones);
  ArchivosSecuenciales archivos(disco);
  auto leer = [&archivos](int numero, QByteArray& campo) {
    try {
      campo = archivos.LeerCampo(numero);
    } catch (const ErrorEjecucion& error) {
      if (error.Numero() != kErrorEntradaPasadaFinal) throw;
    }
  };
  Referencia resultado;
  Vista etiquetas;
  std::int64_t total = 0;
  std::int64_t procesados = 0;
  std::int64_t removidos = 0;
  std::array<QByteArray, 19> campos;
  QByteArray direccion;
  QByteArray nuevo = direcciones.startsWith("\xEF\xBB\xBF") ? "\xEF\xBB\xBF" : "";
  QByteArray removido = removidoPrevio;
  try {
    const int contadas = archivos.AbrirLibre("d", Modo::Lectura);
    while (!archivos.Fin(contadas)) {
      leer(contadas, direccion);
      ++total;
    }
    archivos.Cerrar(contadas);
    const int leidas = archivos.AbrirLibre("d", Modo::Lectura);
    while (!archivos.Fin(leidas)) {
      leer(leidas, direccion);
      bool encontrada = false;
      ++procesados;
      etiquetas.Muestra = QStringLiteral("%1 de %2").arg(procesados).arg(total);
      etiquetas.Removidos = QString::number(removidos);
      const int pedidas = archivos.AbrirLibre("s", Modo::Lectura);
      if (procesados == 1) {
        const int entera = archivos.AbrirLibre("s", Modo::Lectura);
        while (!archivos.Fin(entera)) archivos.LeerCampo(entera);
        archivos.Cerrar(entera);
      }
      while (!archivos.Fin(pedidas)) {
        for (QByteArray& campo : campos) leer(pedidas, campo);
        if (IgualesSinMayusculas(Recortar(pedida(campos[3])), Recortar(mostrado(direccion)))) {
          encontrada = true;
          break;
        }
        etiquetas.Mensaje = mostrado(direccion);
      }
      archivos.Cerrar(pedidas);
      if (encontrada) {
        ++removidos;
        removido += direccion + "\r\n";
      } else {
        nuevo += direccion + "\r\n";
      }
    }
  } catch (const ErrorEjecucion& error) {
    resultado.NumeroError = error.Numero();
    resultado.Removido = removidoPrevio;
    return resultado;
  }
  resultado.Nuevo = nuevo;
  resultado.Removido = removido;
  resultado.Etiquetas = etiquetas;
  return resultado;
}

// A list of `cuantas` addresses, one per line, some of them asked for by
// Solicitudes(cuantas).
QByteArray Direcciones(int cuantas) {
  QByteArray direcciones;
  for (int i = 0; i < cuantas; ++i) direcciones += "d" + QByteArray::number(i) + "@x\r\n";
  return direcciones;
}

QByteArray Solicitudes(int cuantas) {
  QByteArray solicitudes;
  // Every seventh address is asked for, in capitals, so that a match depends on ignoring case. For
  // 40000 addresses these are numbers 0, 7 and so on up to 39998, which makes 5715 requests.
  for (int i = 0; i < cuantas; i += 7) solicitudes += Solicitud("D" + QByteArray::number(i) + "@X");
  return solicitudes;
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
      // A list saved by a Windows editor as UTF-8 starts with a byte-order
      // mark, which used to stick to the first address.
      {"marca utf8 en ambos archivos", "\xEF\xBB\xBF" + Solicitud("ana@x"),
       "\uFEFFana@x\r\nluis@x\r\n", "\uFEFFluis@x\r\n", "ana@x\r\n", "2 de 2", "1", "luis@x"},
      {"utf8 sin mayusculas", Solicitud("JOS\u00c9@\u00d1AND\u00da.ES") + Solicitud("\u212a@x"),
       "jos\u00e9@\u00f1and\u00fa.es\r\nzo\u00eb@x\r\nk@X\r\n", "zo\u00eb@x\r\n",
       "jos\u00e9@\u00f1and\u00fa.es\r\nk@X\r\n", "3 de 3", "1", "k@X"},
      // Each file decoded in its own encoding; the address written as it was.
      {"windows-1252 frente a utf8", Solicitud("JOS\xC9@X") + Solicitud("b"),
       "jos\u00e9@x\r\nb\r\n", "", "jos\u00e9@x\r\nb\r\n", "2 de 2", "1", "b"},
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

// The two outputs are treated differently: the kept addresses replace their file, so "viejo" is
// gone and the second run adds no second "a", while the removed ones are appended, so "b" stands
// there once for each run.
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

// Outer spaces of a typed name are dropped and inner ones stay. The prefix goes in front of the
// whole name, directory included, which gives "Nuevo_datos/mi lista.txt" and not a file inside
// datos.
TEST(EjecutarPase, NombresRecortadosYPrefijadosEnteros) {
  Corrida corrida;
  corrida.Disco.Archivos["mis solicitudes.csv"] = Solicitud("b");
  corrida.Disco.Archivos["datos/mi lista.txt"] = "a\r\nb\r\n";
  corrida.Ejecutar(QStringLiteral("  mis solicitudes.csv "),
                   QStringLiteral(" datos/mi lista.txt  "));
  EXPECT_EQ(QByteArray("a\r\n"), corrida.Disco.Archivos["Nuevo_datos/mi lista.txt"]);
  EXPECT_EQ(QByteArray("b\r\n"), corrida.Disco.Archivos["Removido_datos/mi lista.txt"]);
}

// A failed pass used to leave its files open: a second "Ejecutar" with the
// same names failed with 55 until the program was restarted.
TEST(EjecutarPase, FalloCierraSusArchivosYNoCambiaNada) {
  Corrida corrida;
  corrida.Disco.Archivos["dir.txt"] = "a\r\nb\r\n";
  corrida.Disco.Archivos["Nuevo_dir.txt"] = "viejo\r\n";
  corrida.Disco.Archivos["Removido_dir.txt"] = "previo\r\n";
  const ResultadoPase resultado = corrida.Ejecutar(QStringLiteral("flata.csv"));
  ComprobarFalloSinCambios(corrida, resultado, kErrorArchivoNoEncontrado, "viejo\r\n",
                           "previo\r\n");
  EXPECT_EQ(QStringLiteral("No se puede abrir para lectura «flata.csv»: no existe"),
            resultado.DescripcionError);
  EXPECT_EQ(1u, corrida.Avisos.Cajas.size());

  // The name put right, the same names work at once.
  corrida.Disco.Archivos["sol.csv"] = Solicitud("a");
  EXPECT_EQ(ResultadoPase::Final::Completado, corrida.Ejecutar().Estado);
  ASSERT_EQ(2u, corrida.Avisos.Cajas.size());
  EXPECT_EQ(QStringLiteral("Termineee!!!"), corrida.Avisos.Cajas[1].Texto);
  EXPECT_EQ(QByteArray("b\r\n"), corrida.Disco.Archivos["Nuevo_dir.txt"]);
  EXPECT_EQ(QByteArray("previo\r\na\r\n"), corrida.Disco.Archivos["Removido_dir.txt"]);

  // Where there was no kept-address file, a failed pass leaves none.
  corrida.Disco.Archivos.erase("Nuevo_dir.txt");
  ComprobarFalloSinCambios(corrida, corrida.Ejecutar(QStringLiteral("flata.csv")),
                           kErrorArchivoNoEncontrado, nullptr, "previo\r\na\r\n");
  // Nor a removed-address file: it used to be made empty when the pass
  // opened it, and stayed so after the failure.
  corrida.Disco.Archivos.erase("Removido_dir.txt");
  ComprobarFalloSinCambios(corrida, corrida.Ejecutar(QStringLiteral("flata.csv")),
                           kErrorArchivoNoEncontrado, nullptr, nullptr);
}

// An unclosed quotation mark in the request file used to swallow every later
// record: nothing removed, and "Termineee!!!".
TEST(EjecutarPase, ComillasSinCerrarEnLasSolicitudesNoEscribenNada) {
  // The second record opens a quoted field that swallows the third. The first address matches the
  // first record, so a pass that stopped reading there could have written it; the whole request
  // file has to be found sound before anything is kept.
  Corrida corrida;
  corrida.Disco.Archivos["sol.csv"] = Solicitud("a") + Solicitud("\"b") + Solicitud("c");
  corrida.Disco.Archivos["dir.txt"] = "a\r\nb\r\nc\r\n";
  corrida.Disco.Archivos["Removido_dir.txt"] = "previo\r\n";
  const ResultadoPase resultado = corrida.Ejecutar();
  ComprobarFalloSinCambios(corrida, resultado, kErrorComillasSinCerrar, nullptr, "previo\r\n");
  EXPECT_EQ(QStringLiteral("El campo entre comillas que empieza en la línea 2 de «sol.csv» no "
                           "se cierra"),
            resultado.DescripcionError);
}

// A full disk used to leave half a line at the end of the removed-address
// file, and a retry appended its lines after it.
TEST(EjecutarPase, DiscoLlenoNoDejaNadaAMedias) {
  // More than a buffer of output, so that the disk can fill up while the
  // addresses are still being read as well as when they are handed over.
  const QByteArray direcciones = Direcciones(40000);
  const QByteArray solicitudes = Solicitudes(40000);
  // A run with no limit on space, used to learn the exact size of both outputs; the amounts of
  // free space tried below are worked out from them.
  Corrida limpia;
  limpia.Disco.TrozoLectura = 1 << 16;
  limpia.Disco.Archivos["sol.csv"] = solicitudes;
  limpia.Disco.Archivos["dir.txt"] = direcciones;
  ASSERT_EQ(ResultadoPase::Final::Completado, limpia.Ejecutar().Estado);
  const QByteArray nuevo = limpia.Disco.Archivos["Nuevo_dir.txt"];
  const QByteArray removido = limpia.Disco.Archivos["Removido_dir.txt"];
  // Guards the premise of the test. The kept addresses come to about 333,000 bytes against the
  // 262,144 of the buffer, so output is written before the address file has been read to its end.
  ASSERT_GT(nuevo.size(), 256 * 1024);
  // The kept addresses and the removed ones aside, the journal of the
  // addition, then the removed ones again at the end of their file.
  const qsizetype necesario =
      nuevo.size() + 2 * removido.size() + TextoDiario(8, "Removido_dir.txt").size();

  // Each amount runs out somewhere else: at the first bytes, part of the way through the kept
  // addresses, one byte short of them, with both sets stored but a single byte left for the
  // journal, and at the last byte of the addition. The 8 given to TextoDiario is the length of
  // "previo\r\n", the size of the removed-address file before the pass.
  for (const qsizetype libre : {qsizetype{0}, qsizetype{1}, qsizetype{256 * 1024}, nuevo.size() - 1,
                                nuevo.size() + removido.size() + 1, necesario - 1}) {
    SCOPED_TRACE(libre);
    Corrida corrida;
    corrida.Disco.TrozoLectura = 1 << 16;
    corrida.Disco.Archivos["sol.csv"] = solicitudes;
    corrida.Disco.Archivos["dir.txt"] = direcciones;
    corrida.Disco.Archivos["Nuevo_dir.txt"] = "viejo\r\n";
    corrida.Disco.Archivos["Removido_dir.txt"] = "previo\r\n";
    corrida.Disco.EspacioLibre = libre;
    const ResultadoPase fallido = corrida.Ejecutar();
    ComprobarFalloSinCambios(corrida, fallido, kErrorDiscoLleno, "viejo\r\n", "previo\r\n");
    EXPECT_TRUE(fallido.DescripcionError.endsWith(QStringLiteral(": no queda espacio en el disco")))
        << fallido.DescripcionError.toStdString();

    // Space freed, the retry writes each address once.
    corrida.Disco.EspacioLibre = necesario;
    // The free space is exactly the computed need, so this run also shows that a pass asks for no
    // more than that.
    const ResultadoPase hecho = corrida.Ejecutar();
    EXPECT_EQ(ResultadoPase::Final::Completado, hecho.Estado);
    EXPECT_EQ(nuevo, corrida.Disco.Archivos["Nuevo_dir.txt"]);
    EXPECT_EQ("previo\r\n" + removido, corrida.Disco.Archivos["Removido_dir.txt"]);
    // The counts cover the lines of this run: "previo", already in the file, is not among the
    // removed ones, and nothing is carried over from the failed attempt.
    EXPECT_EQ(nuevo.count('\n'), hecho.Conservadas);
    EXPECT_EQ(removido.count('\n'), hecho.Removidas);
  }
}

TEST(EjecutarPase, ReemplazoQueFallaQuitaLoAnexado) {
  // Without earlier outputs the removed-address file is made and added to
  // before the kept one fails to take its place: it goes again.
  for (const bool previas : {true, false}) {
    SCOPED_TRACE(previas ? "con salidas previas" : "sin salidas previas");
    Corrida corrida;
    corrida.Disco.Archivos["sol.csv"] = Solicitud("b");
    corrida.Disco.Archivos["dir.txt"] = "a\r\nb\r\n";
    if (previas) {
      corrida.Disco.Archivos["Nuevo_dir.txt"] = "viejo\r\n";
      corrida.Disco.Archivos["Removido_dir.txt"] = "previo\r\n";
    }
    corrida.Disco.FallarReemplazo = true;
    const ResultadoPase resultado = corrida.Ejecutar();
    ComprobarFalloSinCambios(corrida, resultado, kErrorEntradaSalida,
                             previas ? "viejo\r\n" : nullptr, previas ? "previo\r\n" : nullptr);
    EXPECT_EQ(
        QStringLiteral("No se puede reemplazar «Nuevo_dir.txt»: error de E/S en el dispositivo"),
        resultado.DescripcionError);
  }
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
  // Every existing file other than the address list holds a valid request, so the last two cases
  // could be read as request files. They are refused with 75 because the pass would be reading its
  // requests from a file it also writes.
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
  // D0, D3 and so on up to D2997 make 1000 requests, and D4999 adds one for the very last address.
  // That last match separates the final yield, which still says 1000, from the file, which has
  // 1001 lines.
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
  // The outputs have to be erased after copying the disk, or this run would append its 1001
  // removed addresses to those of the other one and the files could not be compared.
  apurada.Disco.Archivos = quieta.Disco.Archivos;
  apurada.Disco.Archivos.erase("Nuevo_dir.txt");
  apurada.Disco.Archivos.erase("Removido_dir.txt");
  std::chrono::steady_clock::time_point ahora{};
  apurada.Reloj = [&ahora] { return ahora += std::chrono::seconds(1); };
  apurada.Ejecutar();
  ASSERT_GT(apurada.Cedidos.size(), 5u);
  std::int64_t anteriores = 0;
  // Turns false at the first yield past the counting stage, where the total must already be 5000.
  // Checked again after the loop, it shows that such a yield did come.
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

TEST(EjecutarPase, CancelarNoEscribeNada) {
  for (const bool previo : {true, false}) {
    SCOPED_TRACE(previo ? "con removidas previas" : "sin removidas previas");
    Corrida corrida;
    corrida.Disco.Archivos["sol.csv"] = Solicitud("d1");
    corrida.Disco.Archivos["dir.txt"] = Direcciones(5000);
    if (previo) corrida.Disco.Archivos["Removido_dir.txt"] = "previo\r\n";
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
    EXPECT_EQ(0, resultado.Conservadas + resultado.Removidas);
    EXPECT_EQ(0u, corrida.Disco.Archivos.count("Nuevo_dir.txt"));
    if (previo) {
      EXPECT_EQ(QByteArray("previo\r\n"), corrida.Disco.Archivos["Removido_dir.txt"]);
    } else {
      EXPECT_EQ(0u, corrida.Disco.Archivos.count("Removido_dir.txt"));
    }
    EXPECT_EQ(0, corrida.Disco.TemporalesVivos);
  }
}

TEST(EjecutarPase, ArchivosRealesJuntoAlDeDirecciones) {
  QTemporaryDir dir;
  const QString anterior = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir.path()));
  {
    // The inner block matters: the QFile destructors close both files at its end, which puts the
    // written bytes on disk before the pass opens them.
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
  // Clock and limits are left out, so this run uses the defaults of EntornoPase.
  EntornoPase entorno{archivos, avisos, [](const ProgresoPase&) { return true; }};
  const ResultadoPase hecho = EjecutarPase("sol.csv", "dir.txt", entorno);
  // With a directory in the name the prefix stands in front of the
  // directory, which does not exist.
  const ResultadoPase conRuta =
      EjecutarPase(dir.filePath("sol.csv"), dir.filePath("dir.txt"), entorno);
  // Put back before the checks, since an ASSERT below may leave the test early. From here on the
  // files are named by full path.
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
  // spaces: in Windows-1252, or in UTF-8; each file draws from one of the
  // two. ASCII fields are in both, so that some lists are ASCII throughout.
  const std::vector<QByteArray> comunes = {
      "ana@x.com",
      "ANA@X.COM",
      " ana@x.com  ",
      "\"x,y@z\"",
      "\"X,Y@Z\"",
      "",
      "   ",
      "\"di \"\"hola\"\"\"",
      "\"a\"b",
      "tab\t@x",
      "\"\r\n\"",
      "k@x",
      "S@x",
      "i",
      "I",
  };
  std::vector<QByteArray> ansi = comunes;
  ansi.insert(ansi.end(), {"jos\xE9@\xF1"
                           "and\xFA.es",
                           "JOS\xC9@\xD1"
                           "AND\xDA.ES",
                           "\xFF@a", "\x9F@A", "\xB5@b", "\x8C@c", "\x9C@C", "\xA0nbsp@x"});
  std::vector<QByteArray> utf8 = comunes;
  utf8.insert(utf8.end(),
              {"jos\u00e9@\u00f1and\u00fa.es", "JOS\u00c9@\u00d1AND\u00da.ES", "\u212a@x",
               "\u017f@X", "\u03c3", "\u03c2", "\u03a3", "\u1e9e", "\u00df", "\u023a", "\u2c65",
               "\u0130", "\u0131", "\U00010400", "\U00010428", "\u00a0nbsp@x", "\"\u00c9,\u00e9\"",
               // The micro sign's fold, which Windows-1252 has only as "\xB5";
               // letters it has not at all.
               "\u039c@B", "\u0142@x", "\u4e2d@x",
               // Not UTF-8: the file it lands in is read as Windows-1252.
               "\xC3"});
  const std::vector<QByteArray> relleno = {"1", "", "\"q,r\"", " s ", "t\"u"};
  const std::vector<QByteArray> fines = {"\r\n", "\n", "\r", ","};

  int completos = 0;
  int utf8Ambos = 0;
  int cruzadas = 0;
  for (unsigned semilla = 1; semilla <= 500; ++semilla) {
    SCOPED_TRACE(semilla);
    std::mt19937 azar(semilla);
    auto uno = [&azar](const std::vector<QByteArray>& de) {
      return de[std::uniform_int_distribution<size_t>(0, de.size() - 1)(azar)];
    };
    auto hasta = [&azar](int n) { return std::uniform_int_distribution<int>(0, n)(azar); };
    // A byte-order mark now and then, and more rarely a quotation mark that
    // never closes, which can only be the last thing in a file.
    auto adornar = [&](QByteArray& archivo) {
      if (hasta(5) == 0) archivo.prepend("\xEF\xBB\xBF");
      if (hasta(12) == 0) archivo += "\"abierta";
    };

    const std::vector<QByteArray>& paraSolicitudes = hasta(1) == 0 ? ansi : utf8;
    QByteArray solicitudes;
    const int campos = hasta(4) == 0 ? hasta(4) : hasta(8 * 19);
    for (int i = 0; i < campos; ++i) {
      solicitudes += i % 19 == 3 ? uno(paraSolicitudes) : uno(relleno);
      if (i + 1 < campos || hasta(1) == 0) solicitudes += i % 19 == 18 ? uno(fines) : ",";
    }
    adornar(solicitudes);
    const std::vector<QByteArray>& paraLista = hasta(1) == 0 ? ansi : utf8;
    QByteArray lista;
    const int cuantas = hasta(3) == 0 ? hasta(2) : hasta(30);
    for (int i = 0; i < cuantas; ++i) {
      lista += uno(paraLista);
      if (i + 1 < cuantas || hasta(1) == 0) lista += uno(fines);
    }
    adornar(lista);
    const QByteArray previo = hasta(1) == 0 ? QByteArray() : QByteArray("antes\r\n");

    const Referencia esperado = PaseReferencia(solicitudes, lista, previo);
    Corrida corrida;
    corrida.Disco.TrozoLectura = 1 + hasta(40);
    corrida.Disco.Archivos["s"] = solicitudes;
    corrida.Disco.Archivos["d"] = lista;
    corrida.Disco.Archivos["Removido_d"] = previo;
    const ResultadoPase resultado = corrida.Ejecutar(QStringLiteral("s"), QStringLiteral("d"));
    EXPECT_EQ(esperado.NumeroError, resultado.NumeroError);
    EXPECT_EQ(esperado.Removido, corrida.Disco.Archivos["Removido_d"]);
    EXPECT_EQ(0, corrida.Disco.TemporalesVivos);
    if (esperado.NumeroError != 0) {
      EXPECT_EQ(ResultadoPase::Final::Fallido, resultado.Estado);
      EXPECT_EQ(0u, corrida.Disco.Archivos.count("Nuevo_d"));
      continue;
    }
    ++completos;
    const bool fueraDeAscii =
        std::any_of(solicitudes.begin(), solicitudes.end(), [](char c) { return (c & 0x80) != 0; });
    const bool listaFueraDeAscii =
        std::any_of(lista.begin(), lista.end(), [](char c) { return (c & 0x80) != 0; });
    utf8Ambos +=
        EsUtf8(solicitudes) && EsUtf8(lista) && (solicitudes + lista).contains('\x80') ? 1 : 0;
    cruzadas += EsUtf8(solicitudes) != EsUtf8(lista) && fueraDeAscii && listaFueraDeAscii;
    ASSERT_EQ(ResultadoPase::Final::Completado, resultado.Estado);
    EXPECT_EQ(esperado.Nuevo, corrida.Disco.Archivos["Nuevo_d"]);
    EXPECT_EQ(esperado.Etiquetas.Muestra, corrida.Etiquetas.Muestra);
    EXPECT_EQ(esperado.Etiquetas.Removidos, corrida.Etiquetas.Removidos);
    EXPECT_EQ(esperado.Etiquetas.Mensaje, corrida.Etiquetas.Mensaje);
    EXPECT_EQ(resultado.Leidas, resultado.Conservadas + resultado.Removidas);
  }
  EXPECT_GT(completos, 200) << "la mayoría de las pasadas terminan";
  EXPECT_GT(utf8Ambos, 20) << "y bastantes comparan en UTF-8 con letras fuera de ASCII";
  EXPECT_GT(cruzadas, 20) << "y bastantes, de una codificación a la otra";
}

TEST(EjecutarPase, CampoMasLargoQueSuLimiteEsError6ConArchivoYLinea) {
  // Limits of 100 bytes stand for 64 KiB and 1 MiB; the reader's buffer
  // (256 KiB) is larger, so a long field is met both within the bytes at
  // hand and running past them.
  const QByteArray larga(101, 'a');
  const QByteArray enorme(600 * 1024, 'a');
  const QByteArray registroLargo =
      "alta,2024,web,b," + QByteArray(70, 'r') + ",6,7,8,9,10,11,12,13,14,15,16,17,18,19\r\n";
  struct Caso {
    const char* nombre;
    QByteArray solicitudes;
    QByteArray direcciones;
    const char* descripcion;
  };
  const Caso casos[] = {
      {"dirección larga entre otras", Solicitud("b"), "a\r\nb\r\n" + larga + "\r\nc\r\n",
       "Desbordamiento: la dirección de la línea 3 de «dir.txt» pasa de 100 bytes"},
      {"dirección larga entre comillas", Solicitud("b"), "a\r\n\"" + QByteArray(99, 'q') + "\"\r\n",
       "Desbordamiento: la dirección de la línea 2 de «dir.txt» pasa de 100 bytes"},
      {"archivo de direcciones sin separadores", Solicitud("b"), enorme,
       "Desbordamiento: la dirección de la línea 1 de «dir.txt» pasa de 100 bytes"},
      {"un campo de solicitud largo", Solicitud("b") + Solicitud(larga), "a\r\n",
       "Desbordamiento: el registro de la línea 2 de «sol.csv» pasa de 100 bytes"},
      {"un registro largo de campos cortos", Solicitud("b") + registroLargo, "a\r\n",
       "Desbordamiento: el registro de la línea 2 de «sol.csv» pasa de 100 bytes"},
      {"solicitudes sin separadores", enorme, "a\r\n",
       "Desbordamiento: el registro de la línea 1 de «sol.csv» pasa de 100 bytes"},
  };
  for (const Caso& caso : casos) {
    for (const bool previas : {true, false}) {
      SCOPED_TRACE(std::string(caso.nombre) + (previas ? "" : ", sin salidas previas"));
      Corrida corrida;
      corrida.Disco.TrozoLectura = 1 << 16;
      corrida.Limites = {100, 100};
      corrida.Disco.Archivos["sol.csv"] = caso.solicitudes;
      corrida.Disco.Archivos["dir.txt"] = caso.direcciones;
      if (previas) {
        corrida.Disco.Archivos["Nuevo_dir.txt"] = "viejo\r\n";
        corrida.Disco.Archivos["Removido_dir.txt"] = "previo\r\n";
      }
      const ResultadoPase resultado = corrida.Ejecutar();
      ComprobarFalloSinCambios(corrida, resultado, kErrorDesbordamiento,
                               previas ? "viejo\r\n" : nullptr, previas ? "previo\r\n" : nullptr);
      EXPECT_EQ(QString::fromUtf8(caso.descripcion), resultado.DescripcionError);
    }
  }

  // At the limit itself, both pass.
  Corrida justa;
  justa.Limites = {100, static_cast<qsizetype>(registroLargo.size() - 2)};
  justa.Disco.Archivos["sol.csv"] = registroLargo;
  justa.Disco.Archivos["dir.txt"] = QByteArray(100, 'a') + "\r\nb\r\n";
  EXPECT_EQ(ResultadoPase::Final::Completado, justa.Ejecutar().Estado);
  EXPECT_EQ(QByteArray(100, 'a') + "\r\n", justa.Disco.Archivos["Nuevo_dir.txt"]);
}

// Removal requests exported as UTF-8 used to leave every accented address
// of a Windows-1252 list in place (and the other way round), the pass
// comparing bytes and saying so in a note.
TEST(EjecutarPase, CadaArchivoEnSuCodificacion) {
  struct Archivos {
    const char* nombre;
    QByteArray solicitudes;
    QByteArray direcciones;
  };
  // Accented and upper-case requesters, and one whose letter Windows-1252
  // lacks (in UTF-8) or a byte it leaves undefined (in Windows-1252).
  const Archivos utf8 = {"UTF-8",
                         Solicitud("JOS\u00c9@X") + Solicitud("mar\u00eda@x") + Solicitud("ANA@X") +
                             Solicitud("\u0142ukasz@x"),
                         "jos\u00e9@x\r\nMAR\u00cdA@x\r\nana@x\r\nluis@x\r\n"};
  const Archivos ansi = {"Windows-1252",
                         Solicitud("JOS\xC9@X") +
                             Solicitud("mar\xED"
                                       "a@x") +
                             Solicitud("ANA@X") + Solicitud("\x81@x"),
                         "Jos\xE9@x\r\nMAR\xCD"
                         "A@x\r\nana@x\r\nluis@x\r\n"};
  const Archivos ascii = {"ASCII", Solicitud("JOSE@X") + Solicitud("maria@x") + Solicitud("ANA@X"),
                          "jose@x\r\nmaria@x\r\nana@x\r\nluis@x\r\n"};
  const QString cruzadas = QStringLiteral(
      "«%1» está en UTF-8 y «%2» en Windows-1252: se compararon por su texto, cada uno en su "
      "codificación");
  const QString sinEquivalente =
      QStringLiteral("1 solicitud no tiene equivalente en %1 y no quita ninguna dirección");
  struct Caso {
    const Archivos& solicitudes;
    const Archivos& direcciones;
    const char* removidas;  // 'x' for each address of the list that goes
    QString aviso;
    int sinEquivalente;
  };
  const QString sol = QStringLiteral("sol.csv");
  const QString dir = QStringLiteral("dir.txt");
  const char* const todas = "xxx.";
  const char* const soloAna = "..x.";
  const Caso casos[] = {
      {utf8, utf8, todas, QString(), 0},
      {utf8, ansi, todas,
       cruzadas.arg(sol, dir) + QStringLiteral("; ") +
           sinEquivalente.arg(QStringLiteral("Windows-1252")),
       1},
      {utf8, ascii, soloAna, QString(), 0},
      {ansi, utf8, todas,
       cruzadas.arg(dir, sol) + QStringLiteral("; ") + sinEquivalente.arg(QStringLiteral("UTF-8")),
       1},
      {ansi, ansi, todas, QString(), 0},
      // An ASCII list is UTF-8 too; it reads the same either way.
      {ansi, ascii, soloAna, sinEquivalente.arg(QStringLiteral("UTF-8")), 1},
      {ascii, utf8, soloAna, QString(), 0},
      {ascii, ansi, soloAna, QString(), 0},
      {ascii, ascii, todas, QString(), 0},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(std::string("solicitudes ") + caso.solicitudes.nombre + ", direcciones " +
                 caso.direcciones.nombre);
    Corrida corrida;
    corrida.Disco.Archivos["sol.csv"] = caso.solicitudes.solicitudes;
    corrida.Disco.Archivos["dir.txt"] = caso.direcciones.direcciones;
    const ResultadoPase resultado = corrida.Ejecutar();
    EXPECT_EQ(ResultadoPase::Final::Completado, resultado.Estado);
    // The list's lines as written, bytes unchanged.
    const QList<QByteArray> lineas = caso.direcciones.direcciones.split('\n');
    QByteArray removido;
    QByteArray nuevo;
    for (qsizetype i = 0; i + 1 < lineas.size(); ++i) {
      (caso.removidas[i] == 'x' ? removido : nuevo) += lineas[i] + '\n';
    }
    EXPECT_EQ(removido, corrida.Disco.Archivos["Removido_dir.txt"]);
    EXPECT_EQ(nuevo, corrida.Disco.Archivos["Nuevo_dir.txt"]);
    EXPECT_EQ(caso.aviso, resultado.Aviso);
    EXPECT_EQ(caso.sinEquivalente, resultado.SinEquivalente);
    ASSERT_FALSE(corrida.Cedidos.empty());
    EXPECT_EQ(caso.aviso, corrida.Cedidos.back().Aviso) << "también en el avance";
  }
}

// Requests meet a Windows-1252 list by the folded form of their letters,
// which need not be a Windows-1252 letter itself; several without an
// equivalent are counted as many.
TEST(EjecutarPase, SolicitudesUtf8FrenteAUnaListaWindows1252) {
  Corrida corrida;
  corrida.Disco.Archivos["sol.csv"] = Solicitud("\u017f@x") + Solicitud("\u039c@b") +
                                      Solicitud("\u0142@x") + Solicitud("\u0142@x") +
                                      Solicitud("\u4e2d@x");
  corrida.Disco.Archivos["dir.txt"] = "S@X\r\n\xB5@B\r\nl@x\r\n\xE9@x\r\n";
  const ResultadoPase resultado = corrida.Ejecutar();
  EXPECT_EQ(QByteArray("S@X\r\n\xB5@B\r\n"), corrida.Disco.Archivos["Removido_dir.txt"]);
  EXPECT_EQ(QByteArray("l@x\r\n\xE9@x\r\n"), corrida.Disco.Archivos["Nuevo_dir.txt"]);
  EXPECT_EQ(3, resultado.SinEquivalente);
  EXPECT_EQ(QStringLiteral("«sol.csv» está en UTF-8 y «dir.txt» en Windows-1252: se compararon "
                           "por su texto, cada uno en su codificación; 3 solicitudes no tienen "
                           "equivalente en Windows-1252 y no quitan ninguna dirección"),
            resultado.Aviso);
  EXPECT_EQ(QStringLiteral("\u00e9@x"), corrida.Etiquetas.Mensaje)
      << "la primera solicitud tampoco es la última dirección";
}
