#include "cliente/entrega/extensiones_smtp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

RespuestaSmtp Ehlo(std::vector<std::string> lineas) {
  RespuestaSmtp r;
  r.Codigo = 250;
  lineas.insert(lineas.begin(), "smtp.example.org");
  r.Lineas = std::move(lineas);
  return r;
}

TEST(LeerExtensiones, TablaDeRespuestas) {
  using Mecanismos = std::vector<std::string>;
  struct Caso {
    const char* nombre;
    std::vector<std::string> lineas;
    bool startTls;
    bool pipelining;
    bool size;
    std::uint64_t limite;
    Mecanismos mecanismos;
  };
  const Caso casos[] = {
      {"solo el nombre", {}, false, false, false, 0, {}},
      {"las habituales",
       {"PIPELINING", "SIZE 35882577", "STARTTLS", "AUTH PLAIN LOGIN", "8BITMIME"},
       true,
       true,
       true,
       35882577,
       {"PLAIN", "LOGIN"}},
      {"en minusculas",
       {"starttls", "pipelining", "size 100", "auth plain"},
       true,
       true,
       true,
       100,
       Mecanismos{"PLAIN"}},
      {"auth con igual y repetido",
       {"AUTH=PLAIN LOGIN", "AUTH PLAIN xoauth2"},
       false,
       false,
       false,
       0,
       Mecanismos{"PLAIN", "LOGIN", "XOAUTH2"}},
      {"auth con espacios de mas",
       {"AUTH  PLAIN   LOGIN "},
       false,
       false,
       false,
       0,
       Mecanismos{"PLAIN", "LOGIN"}},
      {"auth sin mecanismos", {"AUTH"}, false, false, false, 0, {}},
      {"size sin limite", {"SIZE"}, false, false, true, 0, {}},
      {"size cero", {"SIZE 0"}, false, false, true, 0, {}},
      {"size que no es numero", {"SIZE mucho"}, false, false, true, 0, {}},
      {"size desbordado", {"SIZE 99999999999999999999999"}, false, false, true, 0, {}},
      {"size con parametros", {"SIZE 2000 extra"}, false, false, true, 2000, {}},
      {"size maximo", {"SIZE 18446744073709551615"}, false, false, true, UINT64_MAX, {}},
      {"prefijos que no son la clave",
       {"STARTTLSX", "PIPELININGS", "SIZES 5", "AUTHX PLAIN"},
       false,
       false,
       false,
       0,
       {}},
      {"desconocidas", {"ENHANCEDSTATUSCODES", "CHUNKING", "SMTPUTF8"}, false, false, false, 0, {}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    const ExtensionesSmtp e = LeerExtensiones(Ehlo(caso.lineas));
    EXPECT_TRUE(e.Ehlo);
    EXPECT_EQ(caso.startTls, e.StartTls);
    EXPECT_EQ(caso.pipelining, e.Pipelining);
    EXPECT_EQ(caso.size, e.Size);
    EXPECT_EQ(caso.limite, e.LimiteSize);
    EXPECT_EQ(caso.mecanismos, e.Mecanismos);
  }
}

// The first line is the server's name, whatever it says.
TEST(LeerExtensiones, LaPrimeraLineaEsElNombre) {
  RespuestaSmtp r;
  r.Codigo = 250;
  r.Lineas = {"STARTTLS"};
  EXPECT_FALSE(LeerExtensiones(r).StartTls);
}

}  // namespace
