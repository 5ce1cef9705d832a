/*
 * Covers two ways of going on after a statement throws, and the lookup of standard error texts.
 * `ContinuarTrasFallos` catches the failure and records it in a state object owned by the caller,
 * while `ManejadorPropio` passes it to a callback whose decision either resumes with the next
 * statement or abandons the whole body.
 */
#include "common/error.h"

#include <gtest/gtest.h>

#include <vector>

TEST(ContinuarTrasFallos, SigueConLaSiguienteYGuardaElUltimoFallo) {
  EstadoError estado;
  estado.Numero = 99;
  ContinuarTrasFallos sentencia(estado);
  EXPECT_FALSE(estado.HayFallo()) << "entrar en el modo limpia el estado";

  std::vector<int> hechas;
  EXPECT_FALSE(sentencia([&] { throw ErrorEjecucion(53, "uno"); }));
  EXPECT_TRUE(sentencia([&] { hechas.push_back(2); }));
  EXPECT_EQ(53, estado.Numero) << "una sentencia que funciona deja el estado como estaba";
  sentencia([&] { throw ErrorEjecucion(62, "dos", ClaseFallo::Temporal); });
  EXPECT_EQ(std::vector<int>{2}, hechas);
  EXPECT_EQ(62, estado.Numero);
  EXPECT_EQ("dos", estado.Descripcion);
  EXPECT_EQ(ClaseFallo::Temporal, estado.Clase);
}

TEST(ManejadorPropio, ReanudaOSalePorNumero) {
  std::vector<int> vistos;
  ManejadorPropio manejador([&](const ErrorEjecucion& error) {
    vistos.push_back(error.Numero());
    return error.Numero() == kErrorEntradaPasadaFinal ? ManejadorPropio::Decision::Reanudar
                                                      : ManejadorPropio::Decision::Salir;
  });
  int pasos = 0;
  // Error 62 resumes, so the first increment runs and `pasos` is 1. Error 53 makes the callback
  // choose to leave: the second increment is never reached and `Ejecutar` returns false.
  const bool completo = manejador.Ejecutar([&](ManejadorPropio& sentencia) {
    sentencia([&] { throw ErrorEjecucion(kErrorEntradaPasadaFinal, "fin"); });
    ++pasos;
    sentencia([&] { throw ErrorEjecucion(kErrorArchivoNoEncontrado, "falta"); });
    ++pasos;
  });
  EXPECT_FALSE(completo);
  EXPECT_EQ(1, pasos);
  EXPECT_EQ((std::vector<int>{62, 53}), vistos);

  // The same handler works again after a run that was abandoned; 55 is not the number that
  // resumes, so this run also returns false.
  EXPECT_FALSE(manejador.Ejecutar([&](ManejadorPropio&) { throw ErrorEjecucion(55, "abierto"); }));
  EXPECT_EQ(55, vistos.back()) << "un fallo fuera de una sentencia también llega al manejador";
}

TEST(TextoEstandarError, TablaYTextoGenerico) {
  EXPECT_EQ(QString("No se encontró el archivo"), TextoEstandarError(53));
  EXPECT_EQ(QString("La entrada pasa del final del archivo"), TextoEstandarError(62));
  EXPECT_EQ(QString("Error definido por la aplicación o por un objeto"), TextoEstandarError(32010));
  EXPECT_EQ(kTextoErrorGenerico, TextoEstandarError(-5));
}
