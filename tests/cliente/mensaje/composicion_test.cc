#include "cliente/mensaje/composicion.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTemporaryDir>

#include "cliente/fallo_correo.h"
#include "common/error.h"
#include "tests/support/archivos_prueba.h"
#include "tests/support/lector_mime.h"
#include "tests/support/lector_python.h"

namespace {

class ComposicionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PrepararGMime();
    mensaje_.De = {"Cartero", "cartero@example.org"};
    mensaje_.Para = {{"Ana", "ana@example.org"}};
    mensaje_.Asunto = "Asunto";
    mensaje_.Nota = "Hola\n\r";
  }

  // Makes a new Composicion from mensaje_ as it stands at the call, so edits and attachments have
  // to come first. Tests that need one object across several writes build it themselves.
  QByteArray Componer(FinLinea fin = FinLinea::Crlf) {
    Composicion composicion(mensaje_);
    SumideroMemoria memoria;
    composicion.EscribirEn(memoria, fin);
    return memoria.Datos;
  }

  // The file on disk is named by the attachment's index ("0", "1"), not by nombre, so empty or
  // non-ASCII names can be tested without touching the file system. The path is returned for tests
  // that later rewrite the file or compare its name.
  QString Adjuntar(const QString& nombre, const QByteArray& datos) {
    const QString ruta = temporal_.filePath(QString::number(mensaje_.Adjuntos.size()));
    EscribirArchivo(ruta, datos);
    mensaje_.Adjuntos.push_back({nombre, ruta});
    return ruta;
  }

  // Owns the attachment files and deletes them when the fixture is destroyed, so they stay
  // readable for the whole test.
  QTemporaryDir temporal_;
  MensajeCorreo mensaje_;
};

TEST_F(ComposicionTest, CabecerasDeUnMensajeSinAdjuntos) {
  const QByteArray bytes = Componer();
  EXPECT_TRUE(SoloCrlf(bytes));
  const MensajeLeido m = LeerMime(bytes);
  ASSERT_TRUE(m.Valido);
  for (const char* cabecera : {"From", "To", "Subject", "Date", "Message-Id", "MIME-Version"}) {
    EXPECT_TRUE(m.Cabeceras.contains(cabecera, Qt::CaseInsensitive)) << cabecera;
  }
  // Copia is empty here, and an empty list must leave the header out rather than write it blank.
  EXPECT_FALSE(m.Cabeceras.contains("Cc", Qt::CaseInsensitive));
  EXPECT_EQ(QString("text/plain"), m.TipoNota);
  EXPECT_EQ(QString("utf-8"), m.Juego);
  EXPECT_EQ(QString("Hola\r\n"), m.Nota);
  EXPECT_TRUE(bytes.contains("Content-Transfer-Encoding: 7bit\r\n")) << bytes.toStdString();
}

// The Date is the clock's, whatever the machine's time zone writes it in.
TEST_F(ComposicionTest, LaFechaEsLaDelReloj) {
  for (const std::int64_t momento : {std::int64_t{1700000000}, std::int64_t{1800000123}}) {
    SCOPED_TRACE(momento);
    const Composicion composicion(mensaje_, RelojFijo(momento));
    SumideroMemoria memoria;
    composicion.EscribirEn(memoria, FinLinea::Lf);
    // Date may be the first header: a line end put before it finds it all
    // the same.
    const QByteArray bytes = "\n" + memoria.Datos;
    const qsizetype inicio = bytes.indexOf("\nDate: ") + 7;
    ASSERT_GT(inicio, 6) << bytes.toStdString();
    const QString fecha =
        QString::fromLatin1(bytes.mid(inicio, bytes.indexOf('\n', inicio) - inicio));
    EXPECT_EQ(momento, QDateTime::fromString(fecha, Qt::RFC2822Date).toSecsSinceEpoch())
        << fecha.toStdString();
  }
}

TEST_F(ComposicionTest, TextoNoAsciiYLineasLargasVanEnQuotedPrintable) {
  mensaje_.Asunto =
      "Reunión de año nuevo con un asunto bastante largo para que haya que plegarlo "
      "en varias líneas";
  mensaje_.Nota = "Niño\n\r" + QString(2000, u'x') + "\n\r";
  mensaje_.Para = {{"José Núñez", "jose@example.org"}};
  const QByteArray bytes = Componer();
  EXPECT_TRUE(SoloCrlf(bytes));
  EXPECT_TRUE(bytes.contains("Content-Transfer-Encoding: quoted-printable")) << bytes.toStdString();
  // Splitting at LF leaves the CR on the line, so 998 here is slightly stricter than the mail
  // limit, which excludes CRLF. The run of 2000 x would break it if it went out unencoded.
  for (const QByteArray& linea : bytes.split('\n')) EXPECT_LE(linea.size(), 998);
  const MensajeLeido m = LeerMime(bytes);
  EXPECT_EQ(mensaje_.Asunto, m.Asunto);
  EXPECT_EQ("Niño\r\n" + QString(2000, u'x') + "\r\n", m.Nota);
  EXPECT_EQ(mensaje_.Para, m.Para);
}

TEST_F(ComposicionTest, AdjuntosConTipoNombreYContenidoIdentico) {
  QByteArray binario(70000, Qt::Uninitialized);
  // 31 is odd, so any 256 consecutive positions hold all 256 byte values, NUL, CR and LF among
  // them.
  for (qsizetype i = 0; i < binario.size(); ++i) binario[i] = static_cast<char>(i * 31);
  Adjuntar("foto.png", "\x89PNG\r\n\x1a\n" + binario);
  Adjuntar("datos", binario);
  Adjuntar("léame ñ.txt", "texto con LF\nsolo\n");
  Adjuntar("vacio", "");
  const QByteArray bytes = Componer();
  EXPECT_TRUE(SoloCrlf(bytes));
  // The search finds the first extended parameter, and the match shows that "foto.png" and
  // "datos", which come earlier, did not use that form. In the expected 40 bytes, é becomes
  // %C3%A9, the space %20 and ñ %C3%B1.
  const qsizetype parametro = bytes.indexOf("filename*");
  EXPECT_EQ(QByteArray("filename*=UTF-8''l%C3%A9ame%20%C3%B1.txt"), bytes.mid(parametro, 40));
  const MensajeLeido m = LeerMime(bytes);
  ASSERT_EQ(4u, m.Adjuntos.size());
  EXPECT_EQ(QString("image/png"), m.Adjuntos[0].Tipo);
  EXPECT_EQ("\x89PNG\r\n\x1a\n" + binario, m.Adjuntos[0].Datos);
  // The name has no extension and the bytes no known signature, so the generic type is expected.
  EXPECT_EQ(QString("application/octet-stream"), m.Adjuntos[1].Tipo);
  EXPECT_EQ(binario, m.Adjuntos[1].Datos);
  EXPECT_EQ(QString("léame ñ.txt"), m.Adjuntos[2].Nombre);
  EXPECT_EQ(QString("text/plain"), m.Adjuntos[2].Tipo);
  // The bare LFs must survive although the message itself uses CRLF; converting them as text would
  // corrupt the file.
  EXPECT_EQ(QByteArray("texto con LF\nsolo\n"), m.Adjuntos[2].Datos);
  EXPECT_EQ(QString("application/octet-stream"), m.Adjuntos[3].Tipo);
  EXPECT_EQ(QByteArray(), m.Adjuntos[3].Datos);
  for (const AdjuntoLeido& a : m.Adjuntos) EXPECT_EQ(QString("base64"), a.Codificacion);
}

TEST_F(ComposicionTest, FinDeLineaLfParaSendmail) {
  Adjuntar("a.txt", "uno\r\ndos\r\n");
  const QByteArray bytes = Componer(FinLinea::Lf);
  // The attachment holds CRLFs of its own, but base64 hides them, so no CR may show in the output.
  // They come back intact when decoded below.
  EXPECT_FALSE(bytes.contains('\r'));
  const MensajeLeido m = LeerMime(bytes);
  EXPECT_EQ(QString("Hola\n"), m.Nota);
  ASSERT_EQ(1u, m.Adjuntos.size());
  EXPECT_EQ(QByteArray("uno\r\ndos\r\n"), m.Adjuntos[0].Datos);
}

TEST_F(ComposicionTest, DosEscriturasDanLosMismosBytes) {
  Adjuntar("a.bin", QByteArray(3 << 20, 'z'));
  // One object is written twice on purpose: a date, identifier or boundary chosen anew during a
  // write would make the two outputs differ.
  Composicion composicion(mensaje_);
  SumideroMemoria primera, segunda;
  composicion.EscribirEn(primera, FinLinea::Crlf);
  composicion.EscribirEn(segunda, FinLinea::Crlf);
  EXPECT_EQ(primera.Datos, segunda.Datos);
  EXPECT_TRUE(primera.Datos.contains(composicion.MessageId().toUtf8()));
}

TEST_F(ComposicionTest, ElFalloDelSumideroLlegaAlLlamador) {
  // Throws on the first write. The cause, text and class checked below must arrive unchanged, so
  // EscribirEn may not wrap or replace the exception.
  struct SumideroLleno : Sumidero {
    void Escribir(const char*, std::size_t) override {
      throw FalloCorreo(CausaFallo::Buzon, "disco lleno de prueba", ClaseFallo::Temporal);
    }
  };
  Adjuntar("a.bin", QByteArray(2 << 20, 'z'));
  Composicion composicion(mensaje_);
  SumideroLleno lleno;
  try {
    composicion.EscribirEn(lleno, FinLinea::Crlf);
    // Reached if EscribirEn returns normally, which would mean the sink's failure was swallowed.
    FAIL();
  } catch (const FalloCorreo& e) {
    EXPECT_EQ(CausaFallo::Buzon, e.Causa());
    EXPECT_EQ(QString("disco lleno de prueba"), e.Descripcion());
    EXPECT_EQ(ClaseFallo::Temporal, e.Clase());
  }
}

TEST_F(ComposicionTest, NombresVaciosDeAdjuntoTomanElDeLaRuta) {
  const QString ruta = Adjuntar("", "x");
  const MensajeLeido m = LeerMime(Componer());
  ASSERT_EQ(1u, m.Adjuntos.size());
  // As the first attachment its file is named "0", so that is the name the recipient should see.
  EXPECT_EQ(ruta.mid(ruta.lastIndexOf('/') + 1), m.Adjuntos[0].Nombre);
}

TEST_F(ComposicionTest, ElLectorDaLosMismosBytesEnTrozosDeCualquierTamano) {
  // 57 bytes fill one base64 line of 76 characters, and 57 * 18396 is 1,048,572 bytes. Two such
  // stretches plus 1234 bytes end in a partial line with padding, so both long runs and the tail
  // are covered.
  QByteArray binario(57 * 18396 * 2 + 1234, Qt::Uninitialized);
  for (qsizetype i = 0; i < binario.size(); ++i) binario[i] = static_cast<char>(i * 13);
  Adjuntar("a.bin", binario);
  Adjuntar("vacio", "");
  Adjuntar("b.txt", "uno\n");
  Composicion composicion(mensaje_);
  SumideroMemoria entero;
  composicion.EscribirEn(entero, FinLinea::Crlf);
  // An encoded line with its CRLF takes 78 bytes: 77 makes the cut drift through the line, 78 * 3
  // stays in step with it, and the last size is larger than 2 MiB.
  for (const std::size_t trozo : {std::size_t{1}, std::size_t{77}, std::size_t{78 * 3},
                                  std::size_t{4096}, std::size_t{(2 << 20) + 5}}) {
    SCOPED_TRACE(trozo);
    const auto lector = composicion.Abrir(FinLinea::Crlf);
    // The size is asked for before any read, so it has to be worked out without producing the
    // message.
    EXPECT_EQ(static_cast<std::uint64_t>(entero.Datos.size()), lector->Tamano());
    QByteArray leido;
    std::vector<char> bufer(trozo);
    // A return of 0 means the end. A read may fill less than the buffer, so n bytes are appended,
    // not the buffer's size.
    while (const std::size_t n = lector->Leer(bufer.data(), bufer.size())) {
      leido.append(bufer.data(), static_cast<qsizetype>(n));
    }
    EXPECT_EQ(entero.Datos, leido);
  }
  const MensajeLeido m = LeerMime(entero.Datos);
  ASSERT_EQ(3u, m.Adjuntos.size());
  EXPECT_EQ(binario, m.Adjuntos[0].Datos);
}

TEST_F(ComposicionTest, AdjuntoQueEncogeDuranteElEnvioFallaSinCortarElMensaje) {
  const QString ruta = Adjuntar("a.bin", QByteArray(100000, 'q'));
  Composicion composicion(mensaje_);
  // The order matters: the message is opened while the file has 100000 bytes, and the file is then
  // cut to 10, so the size already counted can no longer be met.
  const auto lector = composicion.Abrir(FinLinea::Crlf);
  EscribirArchivo(ruta, QByteArray(10, 'q'));
  std::vector<char> bufer(1 << 20);
  try {
    // The bytes are discarded. A return of 0 here would look like a complete message, so the
    // shortfall has to surface as an exception.
    while (lector->Leer(bufer.data(), bufer.size()) > 0) {
    }
    FAIL();
  } catch (const FalloCorreo& e) {
    EXPECT_EQ(CausaFallo::Adjunto, e.Causa());
    EXPECT_EQ(QString("El adjunto «%1» ha cambiado de tamaño mientras se enviaba").arg(ruta),
              e.Descripcion());
  }
}

// Two readers written apart, GMime and Python's email package in strict mode,
// read every text as it was written and find nothing to complain about, with
// the outbox's line ends and with the wire's.
TEST_F(ComposicionTest, DosLectoresLeenLoQueSeEscribioSinDefectos) {
  mensaje_.De = {"José Núñez", "jose@example.org"};
  // These names stress address quoting: inner quotes, a comma beside a non-ASCII letter, a comma
  // in plain ASCII that would split the address if left unquoted, and no name at all.
  mensaje_.Para = {{"Luis \"el Rápido\" Pérez", "luis@example.org"},
                   {"García, Ana", "ana@example.org"},
                   {"Garcia, Ana", "ana2@example.org"},
                   {"", "eva@example.org"}};
  for (int i = 0; i < 8; ++i) {
    mensaje_.Copia.push_back(
        {QString("Señora número %1 de la lista").arg(i), QString("persona%1@example.org").arg(i)});
  }
  mensaje_.Nota = "Hola, ¿qué tal?\n";
  const QByteArray datos = "uno\ndos\n";
  Adjuntar("notas ñ.txt", datos);
  struct Caso {
    const char* nombre;
    QString asunto;
  };
  // The ñ takes two bytes in UTF-8, so an encoded word must not end between them. The run of y is
  // ASCII but offers no space to fold at.
  const Caso casos[] = {
      {"300 eñes", QString(300, u'ñ')},
      {"1.200 íes griegas sin espacios", QString(1200, u'y')},
      {"texto mezclado",
       "Reunión del comité: presupuesto del año próximo, revisión de las "
       "cuentas, nombramientos y otros asuntos pendientes de la última junta"},
  };
  for (const Caso& caso : casos) {
    mensaje_.Asunto = caso.asunto;
    for (const FinLinea fin : {FinLinea::Lf, FinLinea::Crlf}) {
      SCOPED_TRACE(std::string(caso.nombre) + (fin == FinLinea::Lf ? " con LF" : " con CRLF"));
      const QByteArray bytes = Componer(fin);
      const QString salto = fin == FinLinea::Lf ? "\n" : "\r\n";
      // The first blank line ends the message's own headers, so the length check below leaves out
      // the body and the attachments' part headers.
      const qsizetype finCabeceras = bytes.indexOf((salto + salto).toLatin1());
      for (const QByteArray& linea : bytes.left(finCabeceras).split('\n')) {
        // The limit is 78 characters without the line end. With CRLF the CR stays on the split
        // line, hence 79.
        EXPECT_LE(linea.size(), fin == FinLinea::Lf ? 78 : 79) << linea.toStdString();
      }

      const MensajeLeido gmime = LeerMime(bytes);
      ASSERT_TRUE(gmime.Valido);
      EXPECT_EQ(caso.asunto, gmime.Asunto);
      EXPECT_EQ(std::vector<Buzon>{mensaje_.De}, gmime.De);
      EXPECT_EQ(mensaje_.Para, gmime.Para);
      EXPECT_EQ(mensaje_.Copia, gmime.Copia);

      const LecturaPython python = LeerConPython(bytes);
      EXPECT_EQ(QString(), python.Error);
      EXPECT_EQ(QStringList(), python.Defectos);
      EXPECT_EQ(caso.asunto, python.Asunto);
      EXPECT_EQ(std::vector<Buzon>{mensaje_.De}, python.De);
      EXPECT_EQ(mensaje_.Para, python.Para);
      EXPECT_EQ(mensaje_.Copia, python.Copia);
      EXPECT_EQ("Hola, ¿qué tal?" + salto, python.Nota);
      ASSERT_EQ(1u, python.Adjuntos.size());
      EXPECT_EQ(QString("notas ñ.txt"), python.Adjuntos[0].Nombre);
      EXPECT_EQ(datos, python.Adjuntos[0].Datos);
    }
  }
}

// Control characters become spaces in the note as in the headers, and in an
// attachment's name the tab too; both readers show the same.
TEST_F(ComposicionTest, LosControlesDelTextoYDeLosNombresSeLeenComoEspacios) {
  struct Caso {
    const char* nombre;
    QString nota;
    QString notaLeida;
    QString adjunto;
    QString adjuntoLeido;
  };
  const Caso casos[] = {
      // It went as "=00", where GMime and other readers cut the line.
      {"nulo en una linea del texto", QString("uno") + QChar(0) + "dos\n\rtres\n\r",
       "uno dos\ntres\n", "a.txt", "a.txt"},
      {"controles seguidos en el texto", QString("a") + QChar(0) + QChar(0x1b) + QChar(7) + "b\n\r",
       "a b\n", "a.txt", "a.txt"},
      {"tabulador en el texto", "a\tb\n\r", "a\tb\n", "a.txt", "a.txt"},
      // The words were joined: "ab.txt".
      {"dos tabuladores en el nombre de un adjunto", "Hola\n\r", "Hola\n", "a\t\tb.txt", "a b.txt"},
      {"nulo en el nombre de un adjunto", "Hola\n\r", "Hola\n", QString("a") + QChar(0) + "b.txt",
       "a b.txt"},
  };
  std::vector<QByteArray> mensajes;
  for (const Caso& caso : casos) {
    mensaje_.Nota = caso.nota;
    mensaje_.Adjuntos.clear();
    Adjuntar(caso.adjunto, "datos\n");
    mensajes.push_back(Componer(FinLinea::Lf));
  }
  const std::vector<LecturaPython> python = LeerConPython(mensajes);
  for (std::size_t i = 0; i < std::size(casos); ++i) {
    const Caso& caso = casos[i];
    SCOPED_TRACE(caso.nombre);
    const MensajeLeido gmime = LeerMime(mensajes[i]);
    ASSERT_TRUE(gmime.Valido);
    EXPECT_EQ(caso.notaLeida, gmime.Nota);
    ASSERT_EQ(1u, gmime.Adjuntos.size());
    EXPECT_EQ(caso.adjuntoLeido, gmime.Adjuntos[0].Nombre);
    EXPECT_EQ(QString(), python[i].Error);
    EXPECT_EQ(QStringList(), python[i].Defectos);
    EXPECT_EQ(caso.notaLeida, python[i].Nota);
    ASSERT_EQ(1u, python[i].Adjuntos.size());
    EXPECT_EQ(caso.adjuntoLeido, python[i].Adjuntos[0].Nombre);
    EXPECT_EQ(QByteArray("datos\n"), python[i].Adjuntos[0].Datos);
  }
}

TEST_F(ComposicionTest, LosAdjuntosDeTextoDicenSuJuegoSinCambiarSusBytes) {
  struct Caso {
    const char* nombre;
    QByteArray datos;
    const char* juego;
  };
  // Longer than the first block read, so the label comes from every byte.
  const QByteArray relleno(100000, 'a');
  const Caso casos[] = {
      {"ascii.txt", "solo ascii\r\n" + relleno, "us-ascii"},
      {"utf8.txt", relleno + "reuni\xc3\xb3n Caf\xc3\xa9\n", "utf-8"},
      {"windows.txt", relleno + "reuni\xf3n Caf\xe9 \x80\n", "windows-1252"},
  };
  for (const Caso& caso : casos) Adjuntar(caso.nombre, caso.datos);
  // Ends in a non-ASCII byte, yet an image must carry no charset.
  Adjuntar("foto.png", "\x89PNG\r\n\x1a\n\xf3");
  const QByteArray bytes = Componer(FinLinea::Lf);
  const MensajeLeido gmime = LeerMime(bytes);
  const LecturaPython python = LeerConPython(bytes);
  ASSERT_EQ(4u, gmime.Adjuntos.size());
  ASSERT_EQ(4u, python.Adjuntos.size());
  for (std::size_t i = 0; i < std::size(casos); ++i) {
    SCOPED_TRACE(casos[i].nombre);
    EXPECT_EQ(QString("text/plain"), gmime.Adjuntos[i].Tipo);
    EXPECT_EQ(QString(casos[i].juego), gmime.Adjuntos[i].Juego);
    EXPECT_EQ(casos[i].datos, gmime.Adjuntos[i].Datos);
    EXPECT_EQ(QString(casos[i].juego), python.Adjuntos[i].Juego);
    EXPECT_EQ(casos[i].datos, python.Adjuntos[i].Datos);
  }
  EXPECT_EQ(QString("image/png"), gmime.Adjuntos[3].Tipo);
  EXPECT_EQ(QString(), gmime.Adjuntos[3].Juego) << "solo el texto lleva juego de caracteres";
  EXPECT_EQ(QStringList(), python.Defectos);
}

}  // namespace
