#include "mail/componente_correo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "common/error.h"
#include "mail/errores_correo.h"
#include "tests/mail/ayuda_correo.h"
#include "tests/mail/lector_mime.h"

namespace {

class ComponenteCorreoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temporal_.isValid());
    salida_ = temporal_.filePath("salida");
    perfil_.Poner("transporte", "maildir:" + salida_);
    perfil_.Poner("remitente", "Cartero <cartero@example.org>");
    vb_ = CrearVbMail(perfil_);
  }

  ControlSesion& Sesion() { return vb_->MAPISess(); }
  ControlMensajes& Mensajes() { return vb_->MAPIMess(); }

  void IniciarSesion() {
    Sesion().Escribir(4, int16_t{1});
    Mensajes().Escribir(31, std::get<int32_t>(Sesion().Leer(5)));
  }

  void Agregar(const QString& nombre, int16_t tipo) {
    Mensajes().RecipIndex(static_cast<int16_t>(Mensajes().RecipCount()));
    Mensajes().RecipDisplayName(nombre);
    Mensajes().Action(13);
    Mensajes().RecipType(tipo);
  }

  QStringList Nuevos() const { return QDir(salida_ + "/new").entryList(QDir::Files); }

  QTemporaryDir temporal_;
  QString salida_;
  Perfil perfil_;
  std::unique_ptr<VbMail> vb_;
};

TEST_F(ComponenteCorreoTest, CreadoNoTocaNadaFuera) {
  EXPECT_FALSE(QFileInfo::exists(salida_));
}

TEST_F(ComponenteCorreoTest, IniciarSesionCreaElBuzonYDaUnIdentificador) {
  EXPECT_EQ(ValorDespacho(int32_t{0}), Sesion().Leer(5));
  Sesion().Escribir(4, int16_t{1});
  const int32_t id = std::get<int32_t>(Sesion().Leer(5));
  EXPECT_NE(0, id);
  for (const char* sub : {"tmp", "new", "cur"}) {
    EXPECT_TRUE(QFileInfo(salida_ + "/" + sub).isDir()) << sub;
  }
  Mensajes().Escribir(31, id);
  EXPECT_EQ(ValorDespacho(id), Mensajes().Leer(31));
}

TEST_F(ComponenteCorreoTest, EnviaAlBuzonUnMensajeMimeCorrecto) {
  IniciarSesion();
  const QString ruta = temporal_.filePath("informe.pdf");
  const char crudo[] = "%PDF-1.4\n\x00\x01\xff binario\r\n\n\r fin";
  const QByteArray pdf(crudo, sizeof crudo - 1);
  EscribirArchivo(ruta, pdf);
  Mensajes().Escribir(7, std::get<int32_t>(Mensajes().Leer(6)));
  Mensajes().Escribir(8, QString("informe.pdf"));
  Mensajes().Escribir(9, ruta);
  Mensajes().Escribir(11, int16_t{0});
  Mensajes().Escribir(32, QString("Informe de año"));
  Mensajes().Escribir(20, QString("*Hola\n\rAdiós\n\r"));
  Mensajes().Escribir(24, false);
  Agregar("Ana <ana@example.org>", 1);
  Agregar("luis@example.org", 1);
  Agregar("Eva <eva@example.org>", 2);
  Mensajes().Escribir(34, int16_t{3});

  const QStringList nuevos = Nuevos();
  ASSERT_EQ(1, nuevos.size());
  EXPECT_TRUE(QDir(salida_ + "/tmp").isEmpty());
  const QByteArray bytes = LeerArchivo(salida_ + "/new/" + nuevos[0]);
  EXPECT_TRUE(SoloCrlf(bytes));
  const MensajeLeido m = LeerMime(bytes);
  ASSERT_TRUE(m.Valido);
  EXPECT_EQ(std::vector<Buzon>({{"Cartero", "cartero@example.org"}}), m.De);
  EXPECT_EQ(std::vector<Buzon>({{"Ana", "ana@example.org"}, {"", "luis@example.org"}}), m.Para);
  EXPECT_EQ(std::vector<Buzon>({{"Eva", "eva@example.org"}}), m.Copia);
  EXPECT_EQ(QString("Informe de año"), m.Asunto);
  EXPECT_EQ(QString("*Hola\r\nAdiós\r\n"), m.Nota) << bytes.toStdString();
  EXPECT_EQ(QString("utf-8"), m.Juego);
  EXPECT_FALSE(m.Fecha.isEmpty());
  EXPECT_TRUE(m.MessageId.endsWith("@example.org")) << m.MessageId.toStdString();
  ASSERT_EQ(1u, m.Adjuntos.size());
  EXPECT_EQ(QString("informe.pdf"), m.Adjuntos[0].Nombre);
  EXPECT_EQ(QString("application/pdf"), m.Adjuntos[0].Tipo);
  EXPECT_EQ(pdf, m.Adjuntos[0].Datos);
}

}  // namespace
