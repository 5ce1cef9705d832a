/*
 * Compares CodificarBase64 with Qt's encoder cut into lines of 76 characters, for both line ends
 * and for lengths around the points where padding and line breaks change.
 */
#include "cliente/mensaje/base64.h"

#include <gtest/gtest.h>

#include <QByteArray>

namespace {

TEST(CodificarBase64, IgualQueQtEnLineasDe76) {
  for (const int fin : {0, 1}) {
    const FinLinea finLinea = fin == 0 ? FinLinea::Crlf : FinLinea::Lf;
    const QByteArray salto = fin == 0 ? "\r\n" : "\n";
    // 57 bytes make exactly one line (57 / 3 * 4 = 76): 56 ends it in padding, 58 begins a second
    // one.
    for (const int largo : {0, 1, 2, 3, 56, 57, 58, 114, 1000, 57 * 40 + 2}) {
      SCOPED_TRACE(largo);
      QByteArray datos(largo, Qt::Uninitialized);
      for (int i = 0; i < largo; ++i) datos[i] = static_cast<char>(i * 37 + 11);
      QByteArray esperado;
      const QByteArray base64 = datos.toBase64();
      for (qsizetype i = 0; i < base64.size(); i += 76) esperado += base64.mid(i, 76) + salto;
      // LargoBase64 gives the room to reserve before encoding; the count that CodificarBase64
      // returns then trims the array.
      QByteArray obtenido(static_cast<qsizetype>(LargoBase64(largo)), Qt::Uninitialized);
      obtenido.resize(static_cast<qsizetype>(
          CodificarBase64(datos.constData(), datos.size(), obtenido.data(), finLinea)));
      EXPECT_EQ(esperado, obtenido);
      // The exact length includes the line ends: 58 bytes with CRLF are 80 characters and two
      // breaks, 84 in all.
      EXPECT_EQ(static_cast<std::uint64_t>(esperado.size()), LargoBase64Exacto(largo, finLinea));
    }
  }
}

}  // namespace
