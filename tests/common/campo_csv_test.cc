/*
 * Pins down how one CSV field is cut out of a byte buffer, including when the parser must ask for
 * more bytes or report an unclosed quote. A table of whole inputs goes through a helper that turns
 * the parser's pointers into offsets and copied text. A second test feeds one field in two
 * stretches, with `avance` carrying the progress between the calls.
 */
#include "common/campo_csv.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Resultado {
  Analisis analisis;
  std::string valor;
  std::ptrdiff_t siguiente;  // past the delimiter; -1 unless Listo
};

// `bytes` is taken by value because the parser works on writable memory. The returned view may
// point into that local buffer, so its text is copied into a string before the buffer goes away.
Resultado Analizar(std::string bytes, bool finArchivo) {
  AvanceCampo avance;
  QByteArrayView valor;
  char* siguiente = nullptr;
  const Analisis analisis = AnalizarCampo(bytes.data(), bytes.data() + bytes.size(), finArchivo,
                                          avance, valor, siguiente);
  if (analisis != Analisis::Listo) return {analisis, "", -1};
  return {analisis, std::string(valor.data(), static_cast<std::size_t>(valor.size())),
          siguiente - bytes.data()};
}

TEST(AnalizarCampo, ComasComillasEspaciosYFinesDeLinea) {
  struct Caso {
    const char* nombre;
    std::string bytes;
    bool finArchivo;
    Resultado esperado;
  };
  // The offset counts raw bytes, not those of the value: in the doubled quotes case the quoted
  // text fills bytes 0 to 12 and the comma is byte 13, so the next field starts at 14. At the end
  // of the file there is no delimiter to step over, so `abc` gives 3.
  const Caso casos[] = {
      {"campo simple", "abc,def", false, {Analisis::Listo, "abc", 4}},
      {"espacios fuera", "  abc  ,x", false, {Analisis::Listo, "abc", 8}},
      {"crlf cuenta como un delimitador", "abc\r\nx", false, {Analisis::Listo, "abc", 5}},
      {"cr solo", "abc\rx", false, {Analisis::Listo, "abc", 4}},
      {"cr al final puede tener su lf detrás", "abc\r", false, {Analisis::Falta, "", -1}},
      {"cr al final del archivo", "abc\r", true, {Analisis::Listo, "abc", 4}},
      {"sin delimitador todavía", "abc", false, {Analisis::Falta, "", -1}},
      {"último campo del archivo", "abc", true, {Analisis::Listo, "abc", 3}},
      {"entre comillas con coma y línea", "\"a,b\nc\",x", false, {Analisis::Listo, "a,b\nc", 8}},
      {"comillas dobladas", "\"di \"\"hola\"\"\",x", false, {Analisis::Listo, "di \"hola\"", 14}},
      {"espacios dentro de las comillas", " \" a \" ,x", false, {Analisis::Listo, " a ", 8}},
      {"lo que sigue a las comillas se guarda", "\"a\"b,x", false, {Analisis::Listo, "ab", 5}},
      {"comillas sin cerrar", "\"abc", true, {Analisis::SinCerrar, "", -1}},
      {"comillas que aún pueden cerrarse", "\"abc", false, {Analisis::Falta, "", -1}},
      {"marca al borde puede ser doblada", "\"abc\"", false, {Analisis::Falta, "", -1}},
      {"campo vacío", ",x", false, {Analisis::Listo, "", 1}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    const Resultado resultado = Analizar(caso.bytes, caso.finArchivo);
    EXPECT_EQ(caso.esperado.analisis, resultado.analisis);
    EXPECT_EQ(caso.esperado.valor, resultado.valor);
    EXPECT_EQ(caso.esperado.siguiente, resultado.siguiente);
  }
}

// A field that arrives in pieces is looked at once: the parse goes on from
// where `avance` left it, with the same result as in one piece.
TEST(AnalizarCampo, SigueDondeLoDejoConMasBytes) {
  const std::string entero = "  \"uno, \"\"dos\"\"\" tres  \r\nsiguiente";
  for (std::size_t corte = 0; corte < entero.size(); ++corte) {
    SCOPED_TRACE(corte);
    // A fresh copy for each cut, since the parser gets writable memory and could alter it while
    // dropping doubled quotes.
    std::string bytes = entero;
    AvanceCampo avance;
    QByteArrayView valor;
    char* siguiente = nullptr;
    Analisis analisis =
        AnalizarCampo(bytes.data(), bytes.data() + corte, false, avance, valor, siguiente);
    // The CR is byte 23 and the LF byte 24. A cut of 24 still ends on the CR, which could have an
    // LF behind it, so more bytes are needed; from 25 on the first call already finishes the
    // field.
    if (analisis == Analisis::Falta) {
      analisis =
          AnalizarCampo(bytes.data(), bytes.data() + bytes.size(), false, avance, valor, siguiente);
    }
    ASSERT_EQ(Analisis::Listo, analisis);
    EXPECT_EQ(QByteArrayView("uno, \"dos\" tres"), valor);
    EXPECT_EQ(static_cast<std::ptrdiff_t>(entero.find("siguiente")), siguiente - bytes.data());
  }
}

}  // namespace
