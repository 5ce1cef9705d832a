#include "common/delimitadores.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The plain rule the fast scan must keep: the first CR or LF, or also comma.
std::size_t Modelo(const std::string& texto, std::size_t desde, Corte corte) {
  for (std::size_t i = desde; i < texto.size(); ++i) {
    const char c = texto[i];
    if (c == '\r' || c == '\n' || (corte == Corte::Campo && c == ',')) return i;
  }
  return texto.size();
}

qint64 ModeloCuenta(const std::string& texto) {
  qint64 cuantos = 0;
  for (std::size_t i = 0; i < texto.size(); ++i) {
    const char c = texto[i];
    if (c == ',' || c == '\r' || (c == '\n' && (i == 0 || texto[i - 1] != '\r'))) ++cuantos;
  }
  return cuantos;
}

struct Caso {
  const char* nombre;
  std::string texto;
};

// Delimiters at the edges that the blocks of 8, 16 and 64 bytes make, and
// bytes that only look like them (high bits, values next to theirs).
std::vector<Caso> Casos() {
  std::vector<Caso> casos = {
      {"vacio", ""},
      {"sin delimitadores", std::string(200, 'a')},
      {"solo coma", ","},
      {"campos cortos", "a,b\r\nc,d\ne\rf,,g"},
      {"vecinos de los delimitadores", std::string("\x0b\x0c\x0e+-\xac\x8d\x8a\xff,x")},
      {"crlf en la costura de 16", std::string(15, 'x') + "\r\n" + std::string(40, 'y') + ","},
  };
  for (const std::size_t posicion : {7u, 8u, 15u, 16u, 31u, 63u, 64u, 65u, 127u, 128u, 200u}) {
    for (const char c : {',', '\r', '\n'}) {
      std::string texto(posicion, 'q');
      texto += c;
      texto += std::string(70, '\x80');
      casos.push_back({"delimitador tras un bloque", texto});
    }
  }
  return casos;
}

TEST(BuscarDelimitador, ComoLaReglaSimpleDesdeCadaPosicion) {
  for (const Caso& caso : Casos()) {
    for (const Corte corte : {Corte::Linea, Corte::Campo}) {
      const char* inicio = caso.texto.data();
      const char* fin = inicio + caso.texto.size();
      for (std::size_t desde = 0; desde <= caso.texto.size(); ++desde) {
        EXPECT_EQ(Modelo(caso.texto, desde, corte),
                  static_cast<std::size_t>(BuscarDelimitador(inicio + desde, fin, corte) - inicio))
            << caso.nombre << " desde " << desde;
      }
      // The cursor, walked from one delimiter to the next, finds them all.
      BuscadorDelimitadores buscador(fin, corte);
      std::size_t esperado = Modelo(caso.texto, 0, corte);
      for (const char* p = buscador.Siguiente(inicio); p < fin; p = buscador.Siguiente(p + 1)) {
        ASSERT_EQ(esperado, static_cast<std::size_t>(p - inicio)) << caso.nombre;
        esperado = Modelo(caso.texto, esperado + 1, corte);
      }
      EXPECT_EQ(caso.texto.size(), esperado) << caso.nombre;
    }
  }
}

TEST(ContarDelimitadores, UnCrLfCuentaUnaVez) {
  for (const Caso& caso : Casos()) {
    // The stretch must not end between a CR and its LF.
    std::string texto = caso.texto;
    if (!texto.empty() && texto.back() == '\r') texto += 'z';
    EXPECT_EQ(ModeloCuenta(texto), ContarDelimitadores(texto.data(), texto.data() + texto.size()))
        << caso.nombre;
  }
  const std::string lineas = "a\r\nb\rc\nd\n\r\n";
  bool crAntes = true;  // the LF at the start closes that CR's line
  EXPECT_EQ(5, ContarFinesDeLinea(lineas.data(), lineas.data() + lineas.size(), crAntes));
  EXPECT_FALSE(crAntes);
}

}  // namespace
