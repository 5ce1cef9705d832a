/*
 * Feeds raw bytes to LectorRespuestasSmtp and checks the SMTP replies it takes out of them.
 * Agregar adds bytes as they arrive from a connection, and each call to Siguiente hands out at
 * most one reply, with an Estado that says whether the RespuestaSmtp was filled. The reader keeps
 * its state between calls: after Completa or Ilegible it goes on with the bytes that follow, after
 * Incompleta it waits for more, and Desmedida is final.
 */
#include "cliente/entrega/respuesta_smtp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Estado = LectorRespuestasSmtp::Estado;

// Feeds `bytes` in pieces of `trozo` bytes, asking for a reply after each,
// and returns the first answer that is not Incompleta (or Incompleta).
Estado Leer(const std::string& bytes, std::size_t trozo, RespuestaSmtp& respuesta) {
  // A new reader for each call keeps the bytes of one case or piece size out of the next.
  LectorRespuestasSmtp lector;
  // With pieces of 7, the 8 bytes of "250 OK\r\n" go in as 7 and 1: the first call sees no line
  // end and answers Incompleta, the second completes the reply. trozo must not be 0, or the loop
  // would not advance.
  for (std::size_t i = 0; i < bytes.size(); i += trozo) {
    lector.Agregar(std::string_view(bytes).substr(i, trozo));
    const Estado estado = lector.Siguiente(respuesta);
    if (estado != Estado::Incompleta) return estado;
  }
  // Empty input never enters the loop and gets its answer here. For an unfinished reply this asks
  // once more with no new bytes, which must not change the answer.
  return lector.Siguiente(respuesta);
}

TEST(LectorRespuestasSmtp, RespuestasReales) {
  // lineas holds the text of each line after the code and its separator, mejorado the enhanced
  // status code or nothing, and texto the reply as a single line. These and codigo are compared
  // only when estado is Completa.
  struct Caso {
    const char* nombre;
    std::string bytes;
    Estado estado;
    int codigo;
    std::vector<std::string> lineas;
    std::string mejorado;
    std::string texto;
  };
  // Texto() gives the code once and joins the lines with one space, leaving out trailing blanks
  // and empty lines: "250-a  ", "250-" and "250 b" give "250 a b", though Lineas keeps "a  ", ""
  // and "b". An enhanced code counts only if it has three numbers and starts with the first digit
  // of the reply: 5.1.1 under 550 counts, 2.1.0 under 550 does not, and 5.1 is one number short.
  const Caso casos[] = {
      {"una linea", "250 OK\r\n", Estado::Completa, 250, {"OK"}, "", "250 OK"},
      {"ehlo en varias lineas",
       "250-mail.example.org Hola\r\n250-SIZE 10240000\r\n250-8BITMIME\r\n250 AUTH PLAIN\r\n",
       Estado::Completa,
       250,
       {"mail.example.org Hola", "SIZE 10240000", "8BITMIME", "AUTH PLAIN"},
       "",
       "250 mail.example.org Hola SIZE 10240000 8BITMIME AUTH PLAIN"},
      {"5xx con codigo mejorado",
       "550 5.1.1 <nadie@example.org>: Recipient address rejected\r\n",
       Estado::Completa,
       550,
       {"5.1.1 <nadie@example.org>: Recipient address rejected"},
       "5.1.1",
       "550 5.1.1 <nadie@example.org>: Recipient address rejected"},
      {"4xx con codigo mejorado en varias lineas",
       "451-4.7.1 Greylisted,\r\n451 4.7.1 try again later\r\n",
       Estado::Completa,
       451,
       {"4.7.1 Greylisted,", "4.7.1 try again later"},
       "4.7.1",
       "451 4.7.1 Greylisted, 4.7.1 try again later"},
      {"codigo mejorado de tres cifras",
       "552 5.3.4 Message too big\r\n",
       Estado::Completa,
       552,
       {"5.3.4 Message too big"},
       "5.3.4",
       "552 5.3.4 Message too big"},
      {"codigo mejorado de otra clase no cuenta",
       "550 2.1.0 raro\r\n",
       Estado::Completa,
       550,
       {"2.1.0 raro"},
       "",
       "550 2.1.0 raro"},
      {"version no es codigo mejorado",
       "220 5.1 listo\r\n",
       Estado::Completa,
       220,
       {"5.1 listo"},
       "",
       "220 5.1 listo"},
      {"solo el codigo", "354\r\n", Estado::Completa, 354, {""}, "", "354"},
      {"espacios al final y lineas vacias",
       "250-a  \r\n250-\r\n250 b\r\n",
       Estado::Completa,
       250,
       {"a  ", "", "b"},
       "",
       "250 a b"},
      {"linea sin cr",
       "250-uno\n250 dos\n",
       Estado::Completa,
       250,
       {"uno", "dos"},
       "",
       "250 uno dos"},
      {"sin terminar", "250-uno\r\n250 dos", Estado::Incompleta, 0, {}, "", ""},
      {"vacio", "", Estado::Incompleta, 0, {}, "", ""},
      {"no numerica", "hola, soy un servidor\r\n", Estado::Ilegible, 0, {}, "", ""},
      {"codigos distintos", "250-uno\r\n550 dos\r\n", Estado::Ilegible, 0, {}, "", ""},
      {"separador desconocido", "250:OK\r\n", Estado::Ilegible, 0, {}, "", ""},
      {"linea vacia", "\r\n", Estado::Ilegible, 0, {}, "", ""},
      {"codigo corto", "25\r\n", Estado::Ilegible, 0, {}, "", ""},
      {"primera cifra fuera de 2 a 5", "650 no\r\n", Estado::Ilegible, 0, {}, "", ""},
  };
  for (const Caso& caso : casos) {
    // A reply split across reads in every way gives the same result.
    for (const std::size_t trozo : {std::size_t{1}, std::size_t{2}, std::size_t{7},
                                    std::max<std::size_t>(caso.bytes.size(), 1)}) {
      SCOPED_TRACE(std::string(caso.nombre) + ", trozos de " + std::to_string(trozo));
      // A fresh object, so that fields filled with the previous piece size cannot satisfy the
      // checks.
      RespuestaSmtp respuesta;
      ASSERT_EQ(caso.estado, Leer(caso.bytes, trozo, respuesta));
      if (caso.estado != Estado::Completa) continue;
      EXPECT_EQ(caso.codigo, respuesta.Codigo);
      EXPECT_EQ(caso.lineas, respuesta.Lineas);
      EXPECT_EQ(caso.mejorado, respuesta.Mejorado);
      EXPECT_EQ(caso.texto, respuesta.Texto());
    }
  }
}

TEST(LectorRespuestasSmtp, VariasRespuestasDeUnaVez) {
  LectorRespuestasSmtp lector;
  // Two whole replies and the start of a third arrive in one read, as happens when several
  // commands were sent together. Each Siguiente must take just one and leave the rest.
  lector.Agregar("250 2.1.0 Ok\r\n550 5.1.1 No\r\n354 ");
  RespuestaSmtp respuesta;
  ASSERT_EQ(Estado::Completa, lector.Siguiente(respuesta));
  EXPECT_EQ(250, respuesta.Codigo);
  ASSERT_EQ(Estado::Completa, lector.Siguiente(respuesta));
  EXPECT_EQ(550, respuesta.Codigo);
  EXPECT_EQ("5.1.1", respuesta.Mejorado);
  ASSERT_EQ(Estado::Incompleta, lector.Siguiente(respuesta));
  // These bytes have no code of their own: they make a reply only because the reader kept the "354
  // " from before.
  lector.Agregar("End data\r\n");
  ASSERT_EQ(Estado::Completa, lector.Siguiente(respuesta));
  EXPECT_EQ("354 End data", respuesta.Texto());
}

TEST(LectorRespuestasSmtp, TrasUnaLineaIlegibleSigueConLaSiguiente) {
  LectorRespuestasSmtp lector;
  lector.Agregar("250-a medias\r\nbasura\r\n220 listo\r\n");
  RespuestaSmtp respuesta;
  // One call reads past the unfinished "250-" line and stops at the line that has no code.
  EXPECT_EQ(Estado::Ilegible, lector.Siguiente(respuesta));
  EXPECT_EQ("basura", lector.LineaIlegible());
  // The lines gathered before the unreadable one are dropped with it: "a medias" must not turn up
  // in the 220 reply.
  ASSERT_EQ(Estado::Completa, lector.Siguiente(respuesta));
  EXPECT_EQ(220, respuesta.Codigo);
  EXPECT_EQ(std::vector<std::string>{"listo"}, respuesta.Lineas);
}

// The unreadable line names the peer in a description ("SSH-2.0-..."); a
// long one is cut, so that the description stays a line.
TEST(LectorRespuestasSmtp, LaLineaIlegibleSeGuardaCortada) {
  LectorRespuestasSmtp lector;
  const std::string larga(5000, 'z');
  lector.Agregar("SSH-2.0-OpenSSH_9.2p1\r\n" + larga + "\r\n");
  RespuestaSmtp respuesta;
  ASSERT_EQ(Estado::Ilegible, lector.Siguiente(respuesta));
  EXPECT_EQ("SSH-2.0-OpenSSH_9.2p1", lector.LineaIlegible());
  ASSERT_EQ(Estado::Ilegible, lector.Siguiente(respuesta));
  // The sample is a plain prefix with no mark at the cut, and it replaces the one kept from the
  // earlier line.
  EXPECT_EQ(larga.substr(0, LectorRespuestasSmtp::kMaximoMuestra), lector.LineaIlegible());
}

// No line end ever comes in the loop, so the reader has to give up on size alone instead of
// storing whatever the peer sends.
TEST(LectorRespuestasSmtp, UnaLineaDeUnMegaEsDesmedidaSinEsperarASuFin) {
  LectorRespuestasSmtp lector;
  RespuestaSmtp respuesta;
  const std::string trozo(4096, 'x');
  lector.Agregar("250 ");
  // Counts the four bytes of "250 " that were already added.
  std::size_t agregados = 4;
  Estado estado = lector.Siguiente(respuesta);
  // The 1 MiB bound ends the loop even if the reader never refuses, so that the check below fails
  // and the test does not run for ever.
  while (estado == Estado::Incompleta && agregados < (1u << 20)) {
    lector.Agregar(trozo);
    agregados += trozo.size();
    estado = lector.Siguiente(respuesta);
  }
  EXPECT_EQ(Estado::Desmedida, estado);
  // The limit may be passed by one piece at most, because the reader is asked after each one.
  EXPECT_LE(agregados, LectorRespuestasSmtp::kMaximoBytes + trozo.size());
  // Final: even a good reply afterwards is not read.
  lector.Agregar("\r\n250 OK\r\n");
  EXPECT_EQ(Estado::Desmedida, lector.Siguiente(respuesta));
}

TEST(LectorRespuestasSmtp, UnaLineaDeUnMegaDeUnaVezEsDesmedida) {
  LectorRespuestasSmtp lector;
  // Here the line is complete and has a valid code, yet its size alone must keep it from being
  // returned as Completa.
  lector.Agregar("250 " + std::string(1 << 20, 'x') + "\r\n");
  RespuestaSmtp respuesta;
  EXPECT_EQ(Estado::Desmedida, lector.Siguiente(respuesta));
}

TEST(LectorRespuestasSmtp, MilLineasSeLeenYMilUnaSonDesmedida) {
  // The limit is inclusive: exactly kMaximoLineas lines are still a reply, one more is not.
  for (const std::size_t lineas :
       {LectorRespuestasSmtp::kMaximoLineas, LectorRespuestasSmtp::kMaximoLineas + 1}) {
    SCOPED_TRACE(lineas);
    std::string bytes;
    // Starts at 1 because the closing "250 fin" is a line too: for a count of 3 this adds two
    // "250-x" lines.
    for (std::size_t i = 1; i < lineas; ++i) bytes += "250-x\r\n";
    bytes += "250 fin\r\n";
    LectorRespuestasSmtp lector;
    lector.Agregar(bytes);
    RespuestaSmtp respuesta;
    const Estado estado = lector.Siguiente(respuesta);
    if (lineas <= LectorRespuestasSmtp::kMaximoLineas) {
      ASSERT_EQ(Estado::Completa, estado);
      EXPECT_EQ(lineas, respuesta.Lineas.size());
    } else {
      EXPECT_EQ(Estado::Desmedida, estado);
    }
  }
}

}  // namespace
