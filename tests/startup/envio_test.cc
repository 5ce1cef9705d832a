// The whole mailer as a caller runs it: the `cartero` binary, a definition file
// in Windows-1252, the real mail component, and a Maildir outbox or a real SMTP
// server on loopback. What arrived is parsed back with GMime.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "cliente/cola/cola.h"
#include "tests/support/archivos_prueba.h"
#include "tests/support/lector_mime.h"
#include "tests/support/servidor_smtp.h"

namespace {

// Returns 300 rounds of 256 bytes, 76,800 in all, the same on each call, so the tests can compare
// an attachment with a second call. As 7 is odd, b * 7 modulo 256 takes each byte value once per
// round; `vuelta` shifts the sequence, which starts 0, 7, 14 in the first round and 1, 8, 15 in
// the second. NUL, CR and LF are among the values, so any conversion of line ends or cut at a zero
// shows up.
QByteArray TodosLosBytes() {
  QByteArray bytes;
  for (int vuelta = 0; vuelta < 300; ++vuelta) {
    for (int b = 0; b < 256; ++b) bytes.append(static_cast<char>((b * 7 + vuelta) & 0xff));
  }
  return bytes;
}

class EnvioTest : public ::testing::Test {
 protected:
  // The accented file name is turned from UTF-8 into its Windows-1252 byte, because the definition
  // must be in one encoding throughout. The blank ARCHIVO line between the two real ones must not
  // produce an attachment. In "ma\xf1\x61na" the "a" is written as \x61, since a plain one would
  // be taken as part of the escape before it.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    Escribir("datos.bin", TodosLosBytes());
    // The last line has no line end, and the attachment must arrive without one being added.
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
    EscribirArchivoConModo(dir_.filePath(nombre), contenido, kModoPrivado);
  }

  // `avisos` holds the non-empty lines of standard error, one box or cause per entry.
  struct Salida {
    int estado;
    QStringList avisos;
  };

  // `dominio`, when the test gives none, names the EHLO and the default
  // sender, whose host would otherwise be asked of the machine's resolver.
  Salida Ejecutar(const QByteArray& perfil, const QString& definicion = "def.txt") {
    const QByteArray dominio = perfil.contains("dominio =") ? "" : "dominio = equipo.example.org\n";
    Escribir("perfil.conf", "marca = ;abcd@\n" + dominio + perfil);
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

  // `fin` is the line end of the transport: LF in the outbox, CRLF on the wire.
  void ExpectMensajeComoLaDefinicion(const QByteArray& bytes, const QString& fin) {
    if (fin == "\n") {
      // datos.bin contains CR bytes, so finding none here also shows that the attachment travels
      // encoded and not raw.
      EXPECT_FALSE(bytes.contains('\r'));
    } else {
      EXPECT_TRUE(SoloCrlf(bytes));
    }
    const MensajeLeido mensaje = LeerMime(bytes);
    ASSERT_TRUE(mensaje.Valido);
    // The counts are asserted, not just expected, because the lines after each one index into the
    // list.
    ASSERT_EQ(2u, mensaje.Para.size());
    EXPECT_EQ(QString("Ana García"), mensaje.Para[0].Nombre);
    EXPECT_EQ(QString("ana@example.com"), mensaje.Para[0].Direccion);
    EXPECT_EQ(QString("luis@example.com"), mensaje.Para[1].Direccion);
    ASSERT_EQ(1u, mensaje.Copia.size());
    EXPECT_EQ(QString("eva@example.com"), mensaje.Copia[0].Direccion);
    EXPECT_EQ(QString("Informe € de mañana"), mensaje.Asunto);
    EXPECT_FALSE(mensaje.Fecha.isEmpty());
    EXPECT_FALSE(mensaje.MessageId.isEmpty());
    // The reader's LF CR pairs must have become the transport's line end: "Hola:", the empty line
    // and the trimmed third line are each followed by one `fin`. The two asterisks are not in the
    // definition; the messages without attachments in the encoding test below are expected without
    // them.
    EXPECT_EQ("**Hola:" + fin + fin + "Os envío dos archivos." + fin, mensaje.Nota);
    ASSERT_EQ(2u, mensaje.Adjuntos.size());
    EXPECT_EQ(QString("datos.bin"), mensaje.Adjuntos[0].Nombre);
    // Compared byte for byte, so a change of line ends or of a single value in transit fails here.
    EXPECT_EQ(TodosLosBytes(), mensaje.Adjuntos[0].Datos);
    EXPECT_EQ(QString("notas de ña.txt"), mensaje.Adjuntos[1].Nombre);
    EXPECT_EQ(QByteArray("línea uno\nlínea dos sin fin"), mensaje.Adjuntos[1].Datos);
  }

  QTemporaryDir dir_;
};

// The maildir does not exist beforehand, so the mailer has to create it.
TEST_F(EnvioTest, AlBuzonLocal) {
  const Salida salida =
      Ejecutar("transporte = maildir:" + QFile::encodeName(dir_.filePath("buzon")) + "\n");
  EXPECT_EQ(0, salida.estado) << salida.avisos.join('\n').toStdString();
  EXPECT_TRUE(salida.avisos.isEmpty());
  const QStringList nuevos = QDir(dir_.filePath("buzon/new")).entryList(QDir::Files);
  ASSERT_EQ(1, nuevos.size());
  // A finished send leaves its message in new/ and nothing in tmp/.
  EXPECT_TRUE(QDir(dir_.filePath("buzon/tmp")).entryList(QDir::Files).isEmpty());
  QFile archivo(dir_.filePath("buzon/new/" + nuevos[0]));
  ASSERT_TRUE(archivo.open(QIODevice::ReadOnly));
  ExpectMensajeComoLaDefinicion(archivo.readAll(), "\n");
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
  // The sender and recipients compared here are those the server recorded for the transaction, not
  // those of the message's headers. The copy recipient must be among them, after the two main
  // ones, or it would appear in the message and never receive it.
  EXPECT_EQ(QString("oficina@example.com"), recibidos[0].Remitente);
  EXPECT_EQ(QStringList({"ana@example.com", "luis@example.com", "eva@example.com"}),
            recibidos[0].Destinatarios);
  EXPECT_EQ(QString(ServidorSmtp::kUsuario), recibidos[0].Usuario);
  ExpectMensajeComoLaDefinicion(recibidos[0].Datos(), "\r\n");
}

TEST_F(EnvioTest, CodificacionDeLaDefinicionYBytesSinDefinir) {
  // The literal is broken before "ez" because "e" is a hexadecimal digit and would be read as part
  // of \xB1.
  const QByteArray utf8 =
      "DESTINATARIO=Jos\xC3\xA9 N\xC3\xBA\xC3\xB1"
      "ez <jose@example.com>\nASUNTO=Reuni\xC3\xB3n\nMENSAJE=Adi\xC3\xB3s\n";
  Escribir("utf8.txt", utf8);
  Escribir("marca.txt", "\xEF\xBB\xBF" + utf8);
  // 0x81 and 0x9D are not defined in Windows-1252.
  Escribir("indefinidos.txt",
           "DESTINATARIO=Jos\xE9 <jose@example.com>\r\nASUNTO=a\x81z\r\nMENSAJE=a\x9Dz\r\n");
  struct Caso {
    const char* nombre;
    QString definicion;
    QByteArray perfil;
    QString nombreDestinatario, asunto, nota;
  };
  // The forced Windows-1252 row reads each UTF-8 pair as two characters, so C3 A9 shows as "Ã©".
  // In indefinidos.txt, forced UTF-8 also loses the E9 of "José", while the automatic choice keeps
  // it and replaces only 81 and 9D. Header and body must show the same replacement character.
  const Caso casos[] = {
      {"utf-8", "utf8.txt", "", "José Núñez", "Reunión", "Adiós"},
      {"utf-8 con marca de orden", "marca.txt", "", "José Núñez", "Reunión", "Adiós"},
      {"windows-1252 forzado", "utf8.txt", "codificacion = windows-1252\n", "JosÃ© NÃºÃ±ez",
       "ReuniÃ³n", "AdiÃ³s"},
      {"reemplazo igual en cabecera y cuerpo", "indefinidos.txt", "", "José", "a\uFFFDz",
       "a\uFFFDz"},
      {"utf-8 forzado", "indefinidos.txt", "codificacion = UTF-8\n", "Jos\uFFFD", "a\uFFFDz",
       "a\uFFFDz"},
  };
  int vuelta = 0;
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    // Each case gets a maildir of its own, buzon1, buzon2 and so on, so that new/ holds exactly
    // the message of that run.
    const QString buzon = dir_.filePath(QString("buzon%1").arg(++vuelta));
    const Salida salida = Ejecutar(
        "transporte = maildir:" + QFile::encodeName(buzon) + "\n" + caso.perfil, caso.definicion);
    EXPECT_EQ(0, salida.estado) << salida.avisos.join('\n').toStdString();
    const QStringList nuevos = QDir(buzon + "/new").entryList(QDir::Files);
    ASSERT_EQ(1, nuevos.size());
    const MensajeLeido mensaje = LeerMime(LeerArchivo(buzon + "/new/" + nuevos[0]));
    ASSERT_TRUE(mensaje.Valido);
    ASSERT_EQ(1u, mensaje.Para.size());
    EXPECT_EQ(caso.nombreDestinatario, mensaje.Para[0].Nombre);
    EXPECT_EQ(caso.asunto, mensaje.Asunto);
    // Trimmed because the note ends with the line end of its last MENSAJE line, which is not the
    // point here.
    EXPECT_EQ(caso.nota, mensaje.Nota.trimmed());
  }
}

// A tab in ASUNTO once arrived as a space; without remitente, the sender is
// the user at `dominio`.
TEST_F(EnvioTest, ElTabuladorDelAsuntoLlegaYElRemitenteEsElUsuarioEnElDominio) {
  // The tabs are inside the value, between words, and have to survive the writing and parsing of
  // the header.
  Escribir("tab.txt",
           "DESTINATARIO=ana@example.com\r\nASUNTO=Informe\tmensual\tde ma\xf1\x61na\r\n");
  const QString buzon = dir_.filePath("buzon");
  const Salida salida = Ejecutar(
      "transporte = maildir:" + QFile::encodeName(buzon) + "\ndominio = equipo.example.org\n",
      "tab.txt");
  EXPECT_EQ(0, salida.estado) << salida.avisos.join('\n').toStdString();
  const QStringList nuevos = QDir(buzon + "/new").entryList(QDir::Files);
  ASSERT_EQ(1, nuevos.size());
  const MensajeLeido mensaje = LeerMime(LeerArchivo(buzon + "/new/" + nuevos[0]));
  EXPECT_EQ(QString("Informe\tmensual\tde mañana"), mensaje.Asunto);
  ASSERT_EQ(1u, mensaje.De.size());
  // Only the domain is compared, since the part before "@" depends on the user who runs the tests.
  EXPECT_TRUE(mensaje.De[0].Direccion.endsWith("@equipo.example.org"))
      << mensaje.De[0].Direccion.toStdString();
}

// Each box is one line `Cartero: <text>`; the send's box, which gives only the
// error number, is followed by one line `cartero: <cause>` with the failure's
// own description (after a failed sign-on, the sign-on's). The sign-on and the recipient boxes name
// their cause already and get no second line.
TEST_F(EnvioTest, FallosAvisadosYEstadoDeSalida) {
  const QByteArray perdido = QFile::encodeName(dir_.filePath("perdido.pdf"));
  struct Caso {
    const char* nombre;
    QByteArray definicion;
    bool servidorCerrado;
    int estado;
    QStringList lineas;  // %1 stands for the server's URL, %2 for the missing file
    bool exactas;        // the lines in full, not their beginnings
  };
  const QString enviar =
      "Cartero: Error durante el envío:  %1 Error definido por la aplicación o por un objeto";
  const Caso casos[] = {
      {"servidor que no escucha",
       "DESTINATARIO=ana@example.com\r\n",
       true,
       75,
       {"Cartero: Error de inicio de sesión: No se puede conectar con el servidor %1: ",
        enviar.arg(32004), "cartero: No se puede conectar con el servidor %1: "},
       false},
      {"destinatario rechazado con 550",
       "DESTINATARIO=ana@example.com;rechazar@example.com\r\n",
       false,
       69,
       {enviar.arg(32014),
        "cartero: El servidor %1 rechazó al destinatario <rechazar@example.com>: 550 5.1.1 "
        "<rechazar@example.com>: Recipient address rejected: User unknown"},
       true},
      {"destinatario lleno es temporal",
       "DESTINATARIO=lleno@example.com\r\n",
       false,
       75,
       {enviar.arg(32014),
        "cartero: El servidor %1 rechazó al destinatario <lleno@example.com>: 452 4.2.2 "
        "<lleno@example.com>: Mailbox full, try again later"},
       true},
      {"mensaje rechazado con 552 al final de los datos",
       "DESTINATARIO=grande@example.com\r\n",
       false,
       69,
       {enviar.arg(32015),
        "cartero: El servidor %1 rechazó el mensaje: 552 5.3.4 Message size exceeds fixed limit"},
       true},
      {"adjunto que no existe",
       "DESTINATARIO=ana@example.com\r\nARCHIVO=" + perdido + "\r\n",
       false,
       69,
       {enviar.arg(32008), "cartero: No se puede leer el adjunto «%2»: no existe"},
       true},
      {"alias que no existe",
       "DESTINATARIO=ana@example.com;nadie\r\n",
       false,
       69,
       {"Cartero: Error al asignar destinatarios: Destinatario desconocido: «nadie» no es una "
        "dirección de correo válida ni un alias de la libreta de direcciones"},
       true},
      // Read as a name for the last address, it went there alone. The
      // console shows the tab as outside text is shown.
      {"direccion con una orden smtp tras un tabulador",
       "DESTINATARIO=ana@example.com\tRCPT TO:<t@evil.example>\r\n",
       false,
       69,
       {"Cartero: Error al asignar destinatarios: Destinatario desconocido: "
        "«ana@example.com\\x09RCPT "
        "TO:<t@evil.example>» no es una dirección de correo válida ni un alias de la libreta de "
        "direcciones"},
       true},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    ServidorSmtp servidor(ServidorSmtp::Modo::Plano);
    const QString url =
        caso.servidorCerrado ? QString("smtp://127.0.0.1:%1").arg(PuertoCerrado()) : servidor.Url();
    Escribir("falla.txt", caso.definicion + "ASUNTO=x\r\n");
    const Salida salida =
        Ejecutar("transporte = " + url.toUtf8() +
                     "\nremitente = oficina@example.com\ntiempo_espera = 10\ncola = no\n",
                 "falla.txt");
    EXPECT_EQ(caso.estado, salida.estado);
    ASSERT_EQ(caso.lineas.size(), salida.avisos.size()) << salida.avisos.join('\n').toStdString();
    for (qsizetype i = 0; i < caso.lineas.size(); ++i) {
      const QString esperada =
          QString(caso.lineas[i]).replace("%1", url).replace("%2", dir_.filePath("perdido.pdf"));
      if (caso.exactas) {
        EXPECT_EQ(esperada, salida.avisos[i]);
      } else {
        EXPECT_TRUE(salida.avisos[i].startsWith(esperada)) << salida.avisos[i].toStdString();
      }
    }
    EXPECT_TRUE(servidor.Recibidos().empty()) << "nada llega a una parte de los destinatarios";
  }
}

// A password command that hangs is no fault of the message: it waits in the
// queue, where the next run tries it again, rather than in fallidos.
TEST_F(EnvioTest, OrdenDeClaveQueNoTerminaDejaElMensajeEnLaCola) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Autenticacion);
  const QString cola = dir_.filePath("cola");
  const Salida salida = Ejecutar(
      "transporte = " + servidor.Url().toUtf8() + "\nremitente = oficina@example.com\ntls_ca = " +
      QFile::encodeName(servidor.Certificado()) + "\nusuario = " + ServidorSmtp::kUsuario +
      "\nclave_comando = exec sleep 600\ntiempo_espera = 1\n" +
      "cola = " + QFile::encodeName(cola) + "\n");
  EXPECT_EQ(0, salida.estado) << salida.avisos.join('\n').toStdString();
  EXPECT_EQ(QStringList({"cartero: el mensaje queda en la cola de salida (No se ha podido obtener "
                         "la contraseña: la orden de «clave_comando» no respondió en 1 "
                         "segundos); se reintentará"}),
            salida.avisos);
  const ColaSalida salidaCola(cola);
  EXPECT_EQ(1u, salidaCola.Listar(ColaSalida::Carpeta::Cola).size());
  EXPECT_TRUE(salidaCola.Listar(ColaSalida::Carpeta::Fallidos).empty());
  EXPECT_TRUE(servidor.Recibidos().empty());
}

// An access token is a credential: whatever the outcome, it is shown nowhere.
TEST_F(EnvioTest, ConTokenDeAcceso) {
  // One server serves both cases, so its count adds up: the first run brings it to 1 and the
  // rejected token must leave it there.
  ServidorSmtp servidor(ServidorSmtp::Modo::Oauth);
  struct Caso {
    const char* nombre;
    QByteArray token;
    int estado;
    int recibidos;  // by the server so far
  };
  const Caso casos[] = {{"token valido", ServidorSmtp::kClave, 0, 1},
                        {"token rechazado", "token-secreto-caducado", 69, 1}};
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    // The token goes through a shell command inside single quotes, so a token in the table must
    // not contain that character.
    const Salida salida = Ejecutar(
        "transporte = " + servidor.Url().toUtf8() +
        "\nremitente = oficina@example.com\ntls_ca = " + QFile::encodeName(servidor.Certificado()) +
        "\nautenticacion = xoauth2\nusuario = " + ServidorSmtp::kUsuario +
        "\nclave_comando = printf '%s\\n' '" + caso.token + "'\n");
    EXPECT_EQ(caso.estado, salida.estado) << salida.avisos.join('\n').toStdString();
    EXPECT_EQ(caso.recibidos, static_cast<int>(servidor.Recibidos().size()));
    // Checked for the accepted token as well as the rejected one, as an error text could repeat
    // what was sent to the server.
    EXPECT_FALSE(salida.avisos.join('\n').contains(QString::fromUtf8(caso.token)))
        << salida.avisos.join('\n').toStdString();
  }
}

}  // namespace
