#include "startup/inicio.h"

#include <gtest/gtest.h>

#include "common/codigos_salida.h"
#include "common/error.h"
#include "startup/lectura_perfil.h"
#include "startup/sin_manejador.h"
#include "tests/support/avisos_grabados.h"
#include "tests/support/controles_grabados.h"
#include "tests/support/disco_memoria.h"

namespace {

// Command lines match this mark whatever their letter case: a case below passes ";ABCD@" and is
// accepted.
const QString kMarca = ";abcd@";

class InicioTest : public ::testing::Test {
 protected:
  int Ejecutar(const QString& lineaComandos) {
    ArchivosSecuenciales archivos(disco_);
    // The host takes ownership of the controls, so the lambda keeps only a raw pointer for reading
    // the log afterwards.
    AnfitrionCorreo anfitrion([this] {
      ++hostsCreados_;
      auto controles = std::make_unique<ControlesGrabados>();
      controles_ = controles.get();
      return controles;
    });
    EntornoInicio entorno{archivos, avisos_, anfitrion};
    const int estado = EjecutarSinManejador(lineaComandos, kMarca, entorno);
    // The controls go with the host when this returns.
    registro_ = controles_ ? controles_->Registro : QStringList();
    // Without this reset, a later run that creates no controls would read the log through a
    // dangling pointer; with it, such a run leaves `registro_` empty.
    controles_ = nullptr;
    return estado;
  }

  void ExpectUnaCaja(const QString& texto, const QString& titulo) {
    // The assertion guards the `Cajas[0]` accesses below; when it fails it leaves this helper
    // only, and the calling test goes on.
    ASSERT_EQ(1u, avisos_.Cajas.size());
    EXPECT_EQ(texto, avisos_.Cajas[0].Texto);
    EXPECT_EQ(titulo, avisos_.Cajas[0].Titulo);
    EXPECT_EQ(Avisos::Icono::Critico, avisos_.Cajas[0].Icono);
  }

  DiscoMemoria disco_;
  AvisosGrabados avisos_;
  ControlesGrabados* controles_ = nullptr;
  QStringList registro_;
  int hostsCreados_ = 0;
};

TEST_F(InicioTest, SinMarcaAvisoA) {
  const char* lineas[] = {"", "    ", "def.txt", "def.txt;abce@", "\";abcd\""};
  for (const char* linea : lineas) {
    SCOPED_TRACE(linea);
    avisos_.Cajas.clear();
    EXPECT_EQ(kSalidaUso, Ejecutar(linea));
    ExpectUnaCaja("Modo de Acceso incorrecto al sistema!!!", "Aviso al operador!!!");
  }
  // The counter is not reset inside the loop, so this one check covers all five lines.
  EXPECT_EQ(0, hostsCreados_);
}

TEST_F(InicioTest, SinDestinatariosAvisoB) {
  disco_.Archivos["def.txt"] = "ASUNTO=x\r\nDESTINATARIO=\r\n";
  EXPECT_EQ(kSalidaDatos, Ejecutar("def.txt;abcd@"));
  // Texts are compared exactly: this title ends in four exclamation marks, the one for a missing
  // mark in three.
  ExpectUnaCaja("No se han especificado Destinatarios para este mensaje!!!",
                "Aviso al operador!!!!");
  EXPECT_EQ(0, hostsCreados_);
}

TEST_F(InicioTest, LaMarcaDecideLaRuta) {
  struct Caso {
    const char* nombre;
    const char* linea;
    const char* ruta;
  };
  const Caso casos[] = {
      {"simple", "def.txt;abcd@", "def.txt"},
      {"otra caja", "  def.txt;ABCD@  ", "def.txt"},
      {"texto tras la marca se ignora", "def.txt;abcd@ otras cosas", "def.txt"},
      {"la primera marca decide", "def.txt;abcd@x;abcd@", "def.txt"},
      {"espacios ante la marca son de la ruta", "con espacio.txt ;abcd@", "con espacio.txt "},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    // Only the expected path exists on the disk, so a path cut or trimmed differently would not be
    // found. For "con espacio.txt ;abcd@" the key keeps its trailing space, while the leading
    // spaces of "  def.txt;ABCD@  " are dropped.
    disco_.Archivos.clear();
    disco_.Archivos[caso.ruta] = "DESTINATARIO=ana@x.es";
    avisos_.Cajas.clear();
    Ejecutar(caso.linea);
    EXPECT_TRUE(registro_.contains("mess RecipDisplayName 'ana@x.es'"));
    EXPECT_TRUE(avisos_.Cajas.empty());
  }
}

TEST_F(InicioTest, ArchivoQueFaltaTerminaConElInformeDeErrorNoControlado) {
  const char* lineas[] = {"falta.txt;abcd@", ";abcd@", "\"def.txt\";abcd@"};
  // The third line fails although this file exists, because the quotes stay in the path and make
  // it a different key.
  disco_.Archivos["def.txt"] = "DESTINATARIO=a";
  for (const char* linea : lineas) {
    SCOPED_TRACE(linea);
    avisos_.Cajas.clear();
    EXPECT_EQ(kSalidaSinEntrada, Ejecutar(linea));
    ASSERT_EQ(1u, avisos_.Cajas.size());
    EXPECT_TRUE(avisos_.Cajas[0].Texto.contains("'53'")) << avisos_.Cajas[0].Texto.toStdString();
    EXPECT_EQ(QString("Cartero"), avisos_.Cajas[0].Titulo);
  }
  EXPECT_EQ(0, hostsCreados_);
}

TEST_F(InicioTest, DesbordamientoTerminaConInformeYEstadoSoftware) {
  // The key is 40000 bytes long, above the 32767 that a signed 16-bit integer can hold, and the
  // run must end with error 6.
  disco_.Archivos["def.txt"] = QByteArray(40000, 'k') + "=v";
  EXPECT_EQ(kSalidaSoftware, Ejecutar("def.txt;abcd@"));
  ASSERT_EQ(1u, avisos_.Cajas.size());
  EXPECT_TRUE(avisos_.Cajas[0].Texto.contains("'6'"));
  EXPECT_TRUE(avisos_.Cajas[0].Texto.contains("Desbordamiento"));
}

TEST(LeerMarcaAcceso, FormaObligatoria) {
  // The variable wins over the profile, so a value inherited from the environment would hide the
  // bad marks tried below.
  qunsetenv("CARTERO_MARCA");
  // Each non-empty entry breaks the form in its own way, such as three letters, capitals, a
  // missing end, or trailing text; "{" is the character right after "z" in ASCII.
  const char* malas[] = {"",       ";abc@",    ";ABCD@",   "abcde@", ";abcd",
                         ";abcñ@", ";abcd@ x", ";abcd@\n", ";ab{d@"};
  for (const char* mala : malas) {
    SCOPED_TRACE(mala);
    Perfil perfil;
    // The empty entry leaves the key unset, which selects the "not configured" message instead of
    // the "not valid" one.
    if (*mala) perfil.Poner("marca", QString::fromUtf8(mala));
    try {
      LeerMarcaAcceso(perfil);
      ADD_FAILURE();
    } catch (const ErrorEjecucion& error) {
      EXPECT_EQ(kErrorConfiguracion, error.Numero());
      EXPECT_EQ(*mala ? QString("La marca de acceso del perfil no es válida: debe ser «;», cuatro "
                                "letras minúsculas y «@»")
                      : QString("No se ha configurado la marca de acceso: falta «marca» en el "
                                "perfil o la variable CARTERO_MARCA"),
                error.Descripcion());
    }
  }
  Perfil perfil;
  perfil.Poner("marca", ";qrst@");
  EXPECT_EQ(QString(";qrst@"), LeerMarcaAcceso(perfil));
  // The profile still holds ";qrst@", so reading ";wxyz@" proves which source wins.
  qputenv("CARTERO_MARCA", ";wxyz@");
  EXPECT_EQ(QString(";wxyz@"), LeerMarcaAcceso(perfil)) << "la variable manda sobre el perfil";
  qunsetenv("CARTERO_MARCA");
}

}  // namespace
