// The whole mailer as a caller runs it: the `cartero` binary, a definition file
// in Windows-1252, the real mail component, and a Maildir outbox or a real SMTP
// server on loopback. What arrived is parsed back with GMime.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "tests/support/archivos_prueba.h"
#include "tests/support/lector_mime.h"
#include "tests/support/servidor_smtp.h"

namespace {

QByteArray TodosLosBytes() {
  QByteArray bytes;
  for (int vuelta = 0; vuelta < 300; ++vuelta) {
    for (int b = 0; b < 256; ++b) bytes.append(static_cast<char>((b * 7 + vuelta) & 0xff));
  }
  return bytes;
}

class EnvioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    Escribir("datos.bin", TodosLosBytes());
    Escribir("notas de ña.txt", "línea uno\nlínea dos sin fin");
    // Windows-1252: í is 0xED, ñ is 0xF1, € is 0x80.
    Escribir("def.txt",
             "DESTINATARIO=Ana Garc\xed"
             "a <ana@example.com>; luis@example.com\r\n"
             "CONCOPIAS=eva@example.com\r\n"
             "ASUNTO=Informe \x80 de ma\xf1\x61na\r\n"
             "MENSAJE=Hola:\r\n"
             "MENSAJE=\r\n"
             "MENSAJE=   Os env\xedo dos archivos.  \r\n"
             "ARCHIVO=" +
                 QFile::encodeName(dir_.filePath("datos.bin")) +
                 "\r\n"
                 "ARCHIVO=   \r\n"
                 "ARCHIVO=" +
                 QFile::encodeName(dir_.filePath("notas de ña.txt")).replace("\xc3\xb1", "\xf1") +
                 "\r\n");
  }

  void Escribir(const QString& nombre, const QByteArray& contenido) {
    EscribirArchivo(dir_.filePath(nombre), contenido);
  }

  struct Salida {
    int estado;
    QStringList avisos;
  };

  Salida Ejecutar(const QByteArray& perfil, const QString& definicion = "def.txt") {
    Escribir("perfil.conf", "marca = ;abcd@\n" + perfil);
    QProcess proceso;
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert("CARTERO_PERFIL", dir_.filePath("perfil.conf"));
    variables.insert("CARTERO_AVISOS", "consola");
    variables.insert("XDG_DATA_HOME", dir_.filePath("datos"));
    variables.remove("CARTERO_MARCA");
    proceso.setProcessEnvironment(variables);
    proceso.setWorkingDirectory(dir_.path());
    proceso.start(CARTERO_BINARIO, {definicion + ";abcd@"});
    EXPECT_TRUE(proceso.waitForFinished(120000));
    QStringList avisos =
        QString::fromUtf8(proceso.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    return {proceso.exitCode(), avisos};
  }

  void ExpectMensajeComoLaDefinicion(const QByteArray& bytes) {
    EXPECT_TRUE(SoloCrlf(bytes));
    const MensajeLeido mensaje = LeerMime(bytes);
    ASSERT_TRUE(mensaje.Valido);
    ASSERT_EQ(2u, mensaje.Para.size());
    EXPECT_EQ(QString("Ana García"), mensaje.Para[0].Nombre);
    EXPECT_EQ(QString("ana@example.com"), mensaje.Para[0].Direccion);
    EXPECT_EQ(QString("luis@example.com"), mensaje.Para[1].Direccion);
    ASSERT_EQ(1u, mensaje.Copia.size());
    EXPECT_EQ(QString("eva@example.com"), mensaje.Copia[0].Direccion);
    EXPECT_EQ(QString("Informe € de mañana"), mensaje.Asunto);
    EXPECT_FALSE(mensaje.Fecha.isEmpty());
    EXPECT_FALSE(mensaje.MessageId.isEmpty());
    EXPECT_EQ(QString("**Hola:\r\n\r\nOs envío dos archivos.\r\n"), mensaje.Nota);
    ASSERT_EQ(2u, mensaje.Adjuntos.size());
    EXPECT_EQ(QString("datos.bin"), mensaje.Adjuntos[0].Nombre);
    EXPECT_EQ(TodosLosBytes(), mensaje.Adjuntos[0].Datos);
    EXPECT_EQ(QString("notas de ña.txt"), mensaje.Adjuntos[1].Nombre);
    EXPECT_EQ(QByteArray("línea uno\nlínea dos sin fin"), mensaje.Adjuntos[1].Datos);
  }

  QTemporaryDir dir_;
};

TEST_F(EnvioTest, AlBuzonLocal) {
  const Salida salida =
      Ejecutar("transporte = maildir:" + QFile::encodeName(dir_.filePath("buzon")) + "\n");
  EXPECT_EQ(0, salida.estado) << salida.avisos.join('\n').toStdString();
  EXPECT_TRUE(salida.avisos.isEmpty());
  const QStringList nuevos = QDir(dir_.filePath("buzon/new")).entryList(QDir::Files);
  ASSERT_EQ(1, nuevos.size());
  EXPECT_TRUE(QDir(dir_.filePath("buzon/tmp")).entryList(QDir::Files).isEmpty());
  QFile archivo(dir_.filePath("buzon/new/" + nuevos[0]));
  ASSERT_TRUE(archivo.open(QIODevice::ReadOnly));
  ExpectMensajeComoLaDefinicion(archivo.readAll());
}

TEST_F(EnvioTest, AlServidorSmtp) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Autenticacion);
  const Salida salida =
      Ejecutar("transporte = " + servidor.Url().toUtf8() +
               "\nremitente = Oficina <oficina@example.com>\n"
               "tls_ca = " +
               QFile::encodeName(servidor.Certificado()) + "\nusuario = " + ServidorSmtp::kUsuario +
               "\nclave_comando = " + ServidorSmtp::ClaveComando().toUtf8() + "\n");
  EXPECT_EQ(0, salida.estado) << salida.avisos.join('\n').toStdString();
  const auto recibidos = servidor.Recibidos();
  ASSERT_EQ(1u, recibidos.size());
  EXPECT_EQ(QString("oficina@example.com"), recibidos[0].Remitente);
  EXPECT_EQ(QStringList({"ana@example.com", "luis@example.com", "eva@example.com"}),
            recibidos[0].Destinatarios);
  EXPECT_EQ(QString(ServidorSmtp::kUsuario), recibidos[0].Usuario);
  ExpectMensajeComoLaDefinicion(recibidos[0].Datos());
}

// Without the queue (`cola = no`): every failure in boxes, temporary ones
// with exit 75. The queue's own cases are in tests/cola/.
TEST_F(EnvioTest, FallosAvisadosYEstadoDeSalidaSinCola) {
  struct Caso {
    const char* nombre;
    QByteArray destinatarios;
    bool servidorCerrado;
    int estado;
    QStringList comienzos;
  };
  const Caso casos[] = {
      {"servidor que no escucha",
       "ana@example.com",
       true,
       75,
       {"Cartero: Error de inicio de sesión: ",
        "Cartero: Error durante el envío:  32004 Error definido por la aplicación o por un "
        "objeto"}},
      {"destinatario rechazado",
       "ana@example.com;rechazar@example.com",
       false,
       69,
       {"Cartero: Error durante el envío:  32014 Error definido por la aplicación o por un "
        "objeto"}},
      {"destinatario lleno es temporal",
       "lleno@example.com",
       false,
       75,
       {"Cartero: Error durante el envío:  32014 Error definido por la aplicación o por un "
        "objeto"}},
      {"alias que no existe",
       "ana@example.com;nadie",
       false,
       69,
       {"Cartero: Error al asignar destinatarios: "}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    ServidorSmtp servidor(ServidorSmtp::Modo::Plano);
    const QString url =
        caso.servidorCerrado ? QString("smtp://127.0.0.1:%1").arg(PuertoCerrado()) : servidor.Url();
    Escribir("falla.txt", "DESTINATARIO=" + caso.destinatarios + "\r\nASUNTO=x\r\n");
    const Salida salida = Ejecutar(
        "transporte = " + url.toUtf8() +
            "\nremitente = oficina@example.com\ntiempo_espera = 10\ncola = no\n",
        "falla.txt");
    EXPECT_EQ(caso.estado, salida.estado);
    ASSERT_EQ(caso.comienzos.size(), salida.avisos.size())
        << salida.avisos.join('\n').toStdString();
    for (qsizetype i = 0; i < caso.comienzos.size(); ++i) {
      EXPECT_TRUE(salida.avisos[i].startsWith(caso.comienzos[i])) << salida.avisos[i].toStdString();
    }
    EXPECT_TRUE(servidor.Recibidos().empty()) << "nada llega a una parte de los destinatarios";
  }
}

}  // namespace
