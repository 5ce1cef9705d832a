/*
 * Checks the two steps that turn a message skeleton into its final bytes. The skeleton is text
 * plus marks, offsets where attachment bodies belong. DuplicarPuntos doubles the dots that start
 * lines and shifts the marks to match, and LectorMensaje merges the skeleton with the base64 of
 * open files.
 */
#include "cliente/mensaje/lector_mensaje.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTemporaryDir>

#include "tests/support/archivos_prueba.h"

namespace {

TEST(DuplicarPuntos, CadaLineaQueEmpiezaConPuntoLlevaOtro) {
  struct Caso {
    const char* nombre;
    QByteArray bytes;
    std::vector<qsizetype> marcas;
    QByteArray esperado;
    std::vector<qsizetype> marcasEsperadas;
  };
  // In ".a\r\nb\r\n.c" the first added dot moves marks 4 and 7 to 5 and 8. The dot added at the
  // second mark's own position does not move it, so the body goes in before both dots.
  const Caso casos[] = {
      {"punto al principio", ".x\r\n", {}, "..x\r\n", {}},
      {"punto tras un salto", "a\r\n.b\r\n", {}, "a\r\n..b\r\n", {}},
      {"linea de un solo punto", "a\r\n.\r\n", {}, "a\r\n..\r\n", {}},
      {"punto a media linea", "a.b\r\n", {}, "a.b\r\n", {}},
      {"punto tras un lf solo", "a\n.b\n", {}, "a\n..b\n", {}},
      {"la pieza tras una marca empieza linea", "a\r\n.b\r\n", {3}, "a\r\n..b\r\n", {3}},
      {"las marcas se mueven", ".a\r\nb\r\n.c", {4, 7}, "..a\r\nb\r\n..c", {5, 8}},
      {"vacio", "", {}, "", {}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    const EsqueletoMensaje duplicado = DuplicarPuntos({caso.bytes, caso.marcas});
    EXPECT_EQ(caso.esperado, duplicado.Bytes);
    EXPECT_EQ(caso.marcasEsperadas, duplicado.Marcas);
  }
}

// A skeleton with one mark and a real file for the body: the reader puts the
// body's base64 at the mark and dot-stuffs only the skeleton.
TEST(LectorMensaje, CuerpoEnLaMarcaYPuntosSoloEnElEsqueleto) {
  QTemporaryDir temporal;
  const QString ruta = temporal.filePath("cuerpo");
  QByteArray cuerpo(100, Qt::Uninitialized);
  for (qsizetype i = 0; i < cuerpo.size(); ++i) cuerpo[i] = static_cast<char>(i * 7);
  EscribirArchivo(ruta, cuerpo);
  const int fd = ::open(ruta.toUtf8().constData(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);

  const QByteArray base64 = cuerpo.toBase64();
  // 100 bytes give 136 base64 characters, split into lines of 76 and 60. The last line also gets
  // its CRLF.
  const QByteArray codificado = base64.left(76) + "\r\n" + base64.mid(76) + "\r\n";
  for (const bool duplicar : {false, true}) {
    SCOPED_TRACE(duplicar);
    // Mark 4 is the skeleton's end, so the body comes last. The second round reuses a descriptor
    // already read through, so the reader cannot rely on the file offset it finds.
    LectorMensaje lector({".A\r\n", {4}}, {{fd, ruta, 100}}, FinLinea::Crlf, duplicar);
    const QByteArray esperado = (duplicar ? ".." : ".") + QByteArray("A\r\n") + codificado;
    // The size must count the added dot: 144 bytes without doubling, 145 with it.
    EXPECT_EQ(static_cast<std::uint64_t>(esperado.size()), lector.Tamano());
    SumideroMemoria memoria;
    CopiarMensaje(lector, memoria);
    EXPECT_EQ(esperado, memoria.Datos);
  }
  ::close(fd);
}

// The block is sized by the largest body, whatever the order: a small body
// before one of more than a block, read in pieces of several sizes, gives
// each body's base64 at its mark.
TEST(LectorMensaje, CuerposPequenoYGrandeEnTrozosDeCualquierTamano) {
  QTemporaryDir temporal;
  const QByteArray pequeno("tres");
  const QByteArray grande = [] {
    QByteArray bytes(57 * 18396 + 100, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13);
    return bytes;
  }();
  std::vector<CuerpoAdjunto> cuerpos;
  QByteArray esperado = "A\n";
  for (const QByteArray* cuerpo : {&pequeno, &grande}) {
    const QString ruta = temporal.filePath(QString::number(cuerpos.size()));
    EscribirArchivo(ruta, *cuerpo);
    cuerpos.push_back({::open(ruta.toUtf8().constData(), O_RDONLY | O_CLOEXEC), ruta,
                       static_cast<std::uint64_t>(cuerpo->size())});
    ASSERT_GE(cuerpos.back().Fd, 0);
    const QByteArray base64 = cuerpo->toBase64();
    for (qsizetype i = 0; i < base64.size(); i += 76) esperado += base64.mid(i, 76) + "\n";
    esperado += "B\n";
  }
  // The largest piece, 2 MiB, exceeds the whole encoded message of about 1.4 MB, while 1 and 100
  // cut inside base64 lines.
  for (const std::size_t trozo :
       {std::size_t{1}, std::size_t{100}, std::size_t{1 << 16}, std::size_t{2 << 20}}) {
    SCOPED_TRACE(trozo);
    // Mark 2 lies before the first "B" and mark 4 before the second, matching the order in which
    // esperado was built.
    LectorMensaje lector({"A\nB\nB\n", {2, 4}}, cuerpos, FinLinea::Lf, false);
    EXPECT_EQ(static_cast<std::uint64_t>(esperado.size()), lector.Tamano());
    QByteArray leido;
    std::vector<char> bufer(trozo);
    while (const std::size_t n = lector.Leer(bufer.data(), bufer.size())) {
      leido.append(bufer.data(), static_cast<qsizetype>(n));
    }
    EXPECT_EQ(esperado, leido);
  }
  // The descriptors belong to the test: they serve one reader after another, so a reader must not
  // close them.
  for (const CuerpoAdjunto& cuerpo : cuerpos) ::close(cuerpo.Fd);
}

}  // namespace
