#include "startup/definicion_mensaje.h"

#include <gtest/gtest.h>

#include "common/error.h"
#include "tests/support/disco_memoria.h"

namespace {
DefinicionMensaje Leer(const QByteArray& contenido) {
  DiscoMemoria disco;
  disco.Archivos["def"] = contenido;
  ArchivosSecuenciales archivos(disco);
  DefinicionMensaje definicion = LeerDefinicion(archivos, "def");
  EXPECT_EQ(1, archivos.SiguienteLibre()) << "el archivo se cierra al terminar";
  return definicion;
}
}  // namespace

TEST(LeerDefinicion, Claves) {
  struct Caso {
    const char* nombre;
    QByteArray contenido;
    QString destinatarios, conCopias, asunto, mensaje;
    QStringList archivos;
  };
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
    const DefinicionMensaje definicion = Leer(caso.contenido);
    EXPECT_EQ(caso.destinatarios, definicion.Destinatarios);
    EXPECT_EQ(caso.conCopias, definicion.ConCopias);
    EXPECT_EQ(caso.asunto, definicion.Asunto);
    EXPECT_EQ(caso.mensaje, definicion.Mensaje);
    EXPECT_EQ(caso.archivos, definicion.Archivos);
  }
}

TEST(LeerDefinicion, IgualEnLaPosicion32767Desborda) {
  const QByteArray relleno(32765, 'k');
  const DefinicionMensaje normal = Leer(relleno + "=valor\r\nDESTINATARIO=a");
  EXPECT_EQ(QString("a"), normal.Destinatarios) << "el igual en la posición 32766 se lee";

  const QByteArray largo(100000, 'v');
  EXPECT_EQ(QString(largo), Leer("ASUNTO=" + largo).Asunto) << "un valor largo se lee entero";
  EXPECT_NO_THROW(Leer(QByteArray(70000, 'x') + "\r\n")) << "una línea sin igual se salta";

  DiscoMemoria disco;
  disco.Archivos["def"] = relleno + "k=valor";
  ArchivosSecuenciales archivos(disco);
  try {
    LeerDefinicion(archivos, "def");
    FAIL();
  } catch (const ErrorEjecucion& error) {
    EXPECT_EQ(kErrorDesbordamiento, error.Numero());
    EXPECT_EQ(QString("Desbordamiento: posición del signo igual en una línea de la definición"),
              error.Descripcion());
  }
  EXPECT_EQ(1, archivos.SiguienteLibre());
}
