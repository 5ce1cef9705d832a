#include "cliente/mensaje/buzon.h"

#include <gtest/gtest.h>

namespace {

TEST(AnalizarBuzon, AceptaUnSoloBuzonValido) {
  struct Caso {
    const char* nombre;
    QString entrada;
    QString nombreBuzon;
    QString direccion;
  };
  const Caso casos[] = {
      {"direccion sola", "ana@example.org", "", "ana@example.org"},
      {"espacios alrededor", "  ana@example.org ", "", "ana@example.org"},
      {"entre angulos", "<ana@example.org>", "", "ana@example.org"},
      {"con nombre", "Ana Pérez <ana@example.org>", "Ana Pérez", "ana@example.org"},
      {"nombre entre comillas", "\"Pérez, Ana\" <ana@example.org>", "Pérez, Ana",
       "ana@example.org"},
      {"comillas escapadas", "\"Ana \\\"la jefa\\\"\" <a@b.es>", "Ana \"la jefa\"", "a@b.es"},
      {"parte local con puntos y signos", "a.b+c_d@sub.example.org", "", "a.b+c_d@sub.example.org"},
      {"parte local entre comillas", "\"a b\"@example.org", "", "\"a b\"@example.org"},
      {"dominio internacional", "ana@españa.es", "", "ana@xn--espaa-rta.es"},
      {"literal de direccion", "ana@[192.0.2.1]", "", "ana@[192.0.2.1]"},
      {"dominio de una etiqueta", "root@localhost", "", "root@localhost"},
      {"direccion repetida como nombre", "ana@example.com <ana@example.com>", "ana@example.com",
       "ana@example.com"},
      {"dos puntos entre comillas", "\"Re: Ana\" <ana@example.org>", "Re: Ana", "ana@example.org"},
      {"tabulador entre comillas", "\"Ana\tPérez\" <ana@example.org>", "Ana\tPérez",
       "ana@example.org"},
      {"angulo entre comillas", "\"a<b\" <ana@example.org>", "a<b", "ana@example.org"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    const auto buzon = AnalizarBuzon(caso.entrada);
    ASSERT_TRUE(buzon);
    EXPECT_EQ(caso.nombreBuzon, buzon->Nombre);
    EXPECT_EQ(caso.direccion, buzon->Direccion);
  }
}

TEST(AnalizarBuzon, RechazaLoQueNoEsUnBuzon) {
  struct Caso {
    const char* nombre;
    QString entrada;
  };
  const Caso casos[] = {
      {"vacio", ""},
      {"solo nombre", "Ana Pérez"},
      {"sin parte local", "@example.org"},
      {"sin dominio", "ana@"},
      {"espacio en la parte local", "ana maria@example.org"},
      {"dos direcciones", "a@example.org, b@example.org"},
      {"dos buzones", "A <a@example.org>, B <b@example.org>"},
      {"punto doble", "a..b@example.org"},
      {"punto final", "ana.@example.org"},
      {"guion al borde de etiqueta", "ana@-example.org"},
      {"dominio con punto final", "ana@example.org."},
      {"parte local no ascii", "año@example.org"},
      {"angulo sin cerrar", "Ana <ana@example.org"},
      {"salto de linea en la direccion", "ana@example.org\r\nBcc: x@y.org"},
      {"comillas sin cerrar", "\"Ana <ana@example.org>"},
      // The mail went to the address at the end alone.
      {"orden smtp tras un tabulador", "ana@example.com\tRCPT TO:<t@evil.example>"},
      {"tabulador en el nombre", "Ana\tPérez <ana@example.org>"},
      {"tabulador antes del angulo", "ana@example.com\t<t@evil.example>"},
      {"dos puntos en el nombre", "Para: Ana <ana@example.org>"},
      {"dos puntos tras un nombre entre comillas", "\"Ana\" x: <ana@example.org>"},
      {"control c1 en el nombre", QString("Ana") + QChar(0x85) + " <ana@example.org>"},
      {"nulo en el nombre", QString("Ana") + QChar(0) + " <ana@example.org>"},
      {"separador de linea en el nombre", QString("Ana") + QChar(0x2028) + "B <a@example.org>"},
      {"angulo en el nombre", "a <b <ana@example.org>"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EXPECT_FALSE(AnalizarBuzon(caso.entrada));
  }
}

}  // namespace
