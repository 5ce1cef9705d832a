/*
 * Feeds definition files held in memory to LeerDefinicion and compares the fields it returns:
 * recipients, copies, subject, message and attachment paths. The tests go from the rules for keys
 * and values to the choice between UTF-8 and Windows-1252, and then to the two limits that raise
 * an overflow error. Tests of successful reads go through Leer, which also checks that the file
 * number is free again; those of failing reads build the disk and the file table themselves, to
 * inspect them after the exception. No real file is touched.
 */
#include "startup/definicion_mensaje.h"

#include <gtest/gtest.h>

#include "common/error.h"
#include "common/texto.h"
#include "tests/support/archivos_prueba.h"
#include "tests/support/disco_memoria.h"

namespace {
// Reads `contenido` as the file "def" on a disk of its own, so nothing carries over from one case
// to the next.
DefinicionMensaje Leer(const QByteArray& contenido,
                       Codificacion codificacion = Codificacion::Automatica) {
  DiscoMemoria disco;
  disco.Archivos["def"] = contenido;
  ArchivosSecuenciales archivos(disco);
  DefinicionMensaje definicion = LeerDefinicion(archivos, "def", codificacion);
  // 1 is the next free number only if the number used for "def" was given back.
  EXPECT_EQ(1, archivos.SiguienteLibre()) << "el archivo se cierra al terminar";
  return definicion;
}

// A failure is reported at these lines whichever case caused it, so callers set a SCOPED_TRACE
// first.
void ExpectCampos(const DefinicionMensaje& leida, const QString& destinatarios,
                  const QString& conCopias, const QString& asunto, const QString& mensaje,
                  const QStringList& archivos) {
  EXPECT_EQ(destinatarios, leida.Destinatarios);
  EXPECT_EQ(conCopias, leida.ConCopias);
  EXPECT_EQ(asunto, leida.Asunto);
  EXPECT_EQ(mensaje, leida.Mensaje);
  EXPECT_EQ(archivos, leida.Archivos);
}
}  // namespace

TEST(LeerDefinicion, Claves) {
  struct Caso {
    const char* nombre;
    QByteArray contenido;
    QString destinatarios, conCopias, asunto, mensaje;
    QStringList archivos;
  };
  // Each MENSAJE line adds its value and then LF CR, in that order: "uno" and "dos" give
  // "uno\n\rdos\n\r", and an empty MENSAJE still gives "\n\r". The other text fields keep their
  // last value, even an empty one, while ARCHIVO lines pile up in order, empty ones included.
  // Spaces around keys and values are cut but tabs are not, so "\tASUNTO" is an unknown key. The
  // literal after \xed is split because the following "a" would otherwise be read as a hexadecimal
  // digit.
  const Caso casos[] = {
      {"vacio", "", "", "", "", "", {}},
      {"completo",
       "DESTINATARIO=ana@x.es;luis@x.es\r\nCONCOPIAS=eva@x.es\r\nASUNTO=Hola\r\n"
       "MENSAJE=uno\r\nMENSAJE=dos\r\nARCHIVO=/tmp/a.txt\r\n",
       "ana@x.es;luis@x.es",
       "eva@x.es",
       "Hola",
       "uno\n\rdos\n\r",
       {"/tmp/a.txt"}},
      {"clave en minusculas y espacios", " asunto =  Hola  ", "", "", "Hola", "", {}},
      {"valor con igual", "ASUNTO=a=b", "", "", "a=b", "", {}},
      {"clave vacia se ignora", "=x\r\nOTRA=y\r\nsin igual", "", "", "", "", {}},
      {"mensaje vacio", "MENSAJE =", "", "", "", "\n\r", {}},
      {"ultimo gana", "DESTINATARIO=a\nDESTINATARIO=b\nASUNTO=1\nASUNTO=2", "b", "", "2", "", {}},
      {"ultimo destinatario vacio", "DESTINATARIO=a\nDESTINATARIO=", "", "", "", "", {}},
      {"archivos en orden con vacio",
       "ARCHIVO=a\nARCHIVO=\nARCHIVO= c ",
       "",
       "",
       "",
       "",
       {"a", "", "c"}},
      {"tabulador forma parte de la clave", "\tASUNTO = x", "", "", "", "", {}},
      {"tabulador del valor se queda", "ASUNTO=\tx\t", "", "", "\tx\t", "", {}},
      {"windows-1252",
       "MENSAJE =    sangr\xed"
       "a  \nASUNTO=\x80 \xd1",
       "",
       "",
       "€ Ñ",
       "sangría\n\r",
       {}},
      {"solo cr y ultima sin fin", "ASUNTO=a\rCONCOPIAS=c", "", "c", "a", "", {}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    ExpectCampos(Leer(caso.contenido), caso.destinatarios, caso.conCopias, caso.asunto,
                 caso.mensaje, caso.archivos);
  }
}

TEST(LeerDefinicion, IgualEnLaPosicion32767Desborda) {
  // With 32765 letters in front, the "=" is character 32766 counting from 1, the last position
  // accepted. The extra "k" further down moves it to 32767, which overflows.
  const QByteArray relleno(32765, 'k');
  const DefinicionMensaje normal = Leer(relleno + "=valor\r\nDESTINATARIO=a");
  EXPECT_EQ(QString("a"), normal.Destinatarios) << "el igual en la posición 32766 se lee";

  // The limit is on where the "=" stands, not on the length of the line: in "ASUNTO=" it is
  // character 7, whatever follows. A line without any "=" has no position to overflow.
  const QByteArray largo(100000, 'v');
  EXPECT_EQ(QString(largo), Leer("ASUNTO=" + largo).Asunto) << "un valor largo se lee entero";
  EXPECT_NO_THROW(Leer(QByteArray(70000, 'x') + "\r\n")) << "una línea sin igual se salta";

  DiscoMemoria disco;
  disco.Archivos["def"] = relleno + "k=valor";
  ArchivosSecuenciales archivos(disco);
  // A try block, rather than EXPECT_THROW, gives access to the error's number and description.
  // FAIL() returns from the test if nothing is thrown.
  try {
    LeerDefinicion(archivos, "def", Codificacion::Automatica);
    FAIL();
  } catch (const ErrorEjecucion& error) {
    EXPECT_EQ(kErrorDesbordamiento, error.Numero());
    EXPECT_EQ(QString("Desbordamiento: posición del signo igual en una línea de la definición"),
              error.Descripcion());
  }
  // The file must be closed on the way out of an exception too, or its number would stay taken.
  EXPECT_EQ(1, archivos.SiguienteLibre());
}

namespace {

// One definition with an accented letter in every field, as each kind of
// caller writes it.
struct Definicion {
  // Every character in these fields must exist in Windows-1252 as well as in Unicode, the euro
  // sign and the dash included, because the same text is written in both encodings and must read
  // back equal.
  QString Destinatarios = QString::fromUtf8("José Núñez <jose@x.es>;Begoña <bego@x.es>");
  QString ConCopias = QString::fromUtf8("Íñigo Ibáñez <inigo@x.es>");
  QString Asunto = QString::fromUtf8("Reunión del año: 50 € — «café»");
  QStringList Lineas = {QString::fromUtf8("Buenos días, señor Muñoz."),
                        QString::fromUtf8("¿Qué tal? ¡Olé!")};
  QString Archivo = QString::fromUtf8("/tmp/informe de diseño.txt");

  // The keys are spelled unevenly on purpose: spaces around one "=", a space after another, and
  // "Asunto" in mixed case. The result must be the same as with plain keys.
  QString Texto(const QString& finLinea) const {
    QString texto = "DESTINATARIO = " + Destinatarios + finLinea + "CONCOPIAS=" + ConCopias +
                    finLinea + "Asunto= " + Asunto + finLinea;
    for (const QString& linea : Lineas) texto += "MENSAJE=" + linea + finLinea;
    return texto + "ARCHIVO=" + Archivo + finLinea;
  }
  // What the reader should build from Lineas: LF CR between the lines and once more after the
  // last.
  QString Mensaje() const { return Lineas.join("\n\r") + "\n\r"; }
};

}  // namespace

TEST(LeerDefinicion, CodificacionesDeLosLlamadores) {
  const Definicion definicion;
  const QByteArray marca = "\xEF\xBB\xBF";
  struct Caso {
    const char* nombre;
    QByteArray bytes;
  };
  // No row names an encoding, so Leer's automatic choice has to tell them apart from the bytes
  // alone.
  const Caso casos[] = {
      {"windows-1252 con CR LF", CodificarAnsi(definicion.Texto("\r\n"))},
      {"windows-1252 con LF", CodificarAnsi(definicion.Texto("\n"))},
      {"utf-8", definicion.Texto("\n").toUtf8()},
      {"utf-8 con marca de orden", marca + definicion.Texto("\r\n").toUtf8()},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    ExpectCampos(Leer(caso.bytes), definicion.Destinatarios, definicion.ConCopias,
                 definicion.Asunto, definicion.Mensaje(), {definicion.Archivo});
  }
}

TEST(LeerDefinicion, CodificacionForzadaODecididaPorElArchivoEntero) {
  const QByteArray marca = "\xEF\xBB\xBF";
  struct Caso {
    const char* nombre;
    QByteArray bytes;
    Codificacion codificacion;
    QString destinatarios, asunto, mensaje;
  };
  // Read as Windows-1252, the UTF-8 pair C3 B3 becomes "Ã³" instead of "ó". The automatic mode
  // decides once for the whole file: a single E9 that is not valid UTF-8, even on a line without
  // "=", turns a correct "Reunión" elsewhere into "ReuniÃ³n". A byte order mark at the start
  // outweighs that, and the bad byte alone becomes U+FFFD. The mark itself never stays in a key,
  // not even at the start of a later line.
  const Caso casos[] = {
      {"windows-1252 forzado lee utf-8 byte a byte", "DESTINATARIO=a\nASUNTO=Reuni\xC3\xB3n",
       Codificacion::Windows1252, "a", QString::fromUtf8("ReuniÃ³n"), ""},
      {"la marca nunca se pega a la primera clave, tampoco con windows-1252 forzado",
       marca + "DESTINATARIO=a\nASUNTO=b", Codificacion::Windows1252, "a", "b", ""},
      {"utf-8 forzado deja un byte de windows-1252 como reemplazo",
       "DESTINATARIO=a\nASUNTO=Reuni\xF3n", Codificacion::Utf8, "a",
       QString::fromUtf8("Reuni\uFFFDn"), ""},
      {"utf-8 forzado quita la marca", marca + "DESTINATARIO=a", Codificacion::Utf8, "a", "", ""},
      {"un solo byte que no es utf-8 decide el archivo entero",
       "ASUNTO=Reuni\xC3\xB3n\nDESTINATARIO=a\nMENSAJE=Caf\xE9", Codificacion::Automatica, "a",
       QString::fromUtf8("ReuniÃ³n"), QString::fromUtf8("Café\n\r")},
      {"tambien en una linea sin igual", "ASUNTO=Reuni\xC3\xB3n\nnota: caf\xE9\nDESTINATARIO=a",
       Codificacion::Automatica, "a", QString::fromUtf8("ReuniÃ³n"), ""},
      {"con marca es utf-8 aunque algun byte no lo sea",
       marca + "DESTINATARIO=a\nASUNTO=Reuni\xC3\xB3n\nMENSAJE=Caf\xE9", Codificacion::Automatica,
       "a", QString::fromUtf8("Reunión"), QString::fromUtf8("Caf\uFFFD\n\r")},
      {"la marca de un archivo pegado detras tambien se quita",
       "ASUNTO=x\n" + marca + "DESTINATARIO=a", Codificacion::Automatica, "a", "x", ""},
      {"bytes sin definir en windows-1252 son el caracter de reemplazo",
       "DESTINATARIO=a\nASUNTO=\x81\x8D\x8F\x90\x9D\x80\nMENSAJE=a\x9D"
       "b",
       Codificacion::Automatica, "a", QString::fromUtf8("\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD€"),
       QString::fromUtf8("a\uFFFDb\n\r")},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    ExpectCampos(Leer(caso.bytes, caso.codificacion), caso.destinatarios, "", caso.asunto,
                 caso.mensaje, {});
  }
}

TEST(LeerDefinicion, PosicionDelIgualEnCaracteresNoEnBytes) {
  // 20,000 two-byte letters: the "=" stands at byte 40,001 but at character
  // 20,001, well within a 16-bit position.
  QByteArray clave;
  for (int i = 0; i < 20000; ++i) clave += "\xC3\xB1";
  // Counted in bytes, the "=" would lie beyond 32766 and raise the overflow. Counted in
  // characters, the line is just an unknown key that is skipped, and the subject after it is read.
  EXPECT_EQ(QString("x"), Leer(clave + "=y\nASUNTO=x").Asunto);
}

TEST(LeerDefinicion, LineaSinFinMasLargaQueElLectorDesborda) {
  DiscoMemoria disco;
  disco.TrozoLectura = qsizetype{1} << 20;
  // A limit of a few buffers stands for the 64 MiB one.
  constexpr qsizetype kMaximo = qsizetype{2} << 20;
  // "MENSAJE=" adds 8 bytes to the 2 MiB of letters, so this line passes the limit while the first
  // one stays far below it.
  disco.Archivos["def"] = "DESTINATARIO=a\nMENSAJE=" + QByteArray(kMaximo, 'x');
  ArchivosSecuenciales archivos(disco);
  // The limit has to be set before the read. The "2 MiB" in the expected description comes from
  // it: 2 << 20 bytes.
  archivos.LimitarLineas(kMaximo);
  try {
    LeerDefinicion(archivos, "def", Codificacion::Automatica);
    FAIL();
  } catch (const ErrorEjecucion& error) {
    EXPECT_EQ(kErrorDesbordamiento, error.Numero());
    EXPECT_EQ(QString::fromUtf8("Desbordamiento: una línea del archivo «def» pasa de 2 MiB"),
              error.Descripcion());
  }
  EXPECT_EQ(1, archivos.SiguienteLibre()) << "el archivo se cierra";
}
