/*
 * Runs TransporteSendmail against a test script and checks the arguments and the message that the
 * script receives, and the FalloCorreo that comes out of each way it can fail. The fixture tells
 * the script through SENDMAIL_SALIDA where to leave what it got, and its Entregar composes a
 * message, delivers it and returns the failure instead of throwing it. The recipient's address
 * selects how the script behaves.
 */
#include "cliente/entrega/transporte_sendmail.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>

#include "cliente/fallo_correo.h"
#include "cliente/mensaje/composicion.h"
#include "common/error.h"
#include "tests/support/archivos_prueba.h"
#include "tests/support/lector_mime.h"

namespace {

// CARTERO_PRUEBAS_ENTREGA has to be a string literal defined by the build: the compiler joins it
// to the file name.
const QString kSendmailFalso = QStringLiteral(CARTERO_PRUEBAS_ENTREGA "/sendmail_falso.sh");

// GoogleTest builds a new fixture for each test, so each has its own directory and cannot read the
// files of another's delivery.
class TransporteSendmailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temporal_.isValid());
    PrepararGMime();
    // Set before any delivery, because a program takes its environment when it is started.
    qputenv("SENDMAIL_SALIDA", temporal_.path().toUtf8());
  }
  // The directory goes away with the fixture, so the variable must not keep pointing at it.
  void TearDown() override { qunsetenv("SENDMAIL_SALIDA"); }

  // Delivers a message with `adjunto` bytes attached; the failure, if any.
  std::optional<FalloCorreo> Entregar(const QStringList& destinatarios, int segundos = 10,
                                      qsizetype adjunto = 0) {
    MensajeCorreo m;
    m.De = {"Cartero", "cartero@example.org"};
    for (const QString& d : destinatarios) m.Para.push_back({"", d});
    m.Asunto = "Prueba";
    // The stray CR at the end checks the conversion of line ends: the message must arrive without
    // a single CR and the note must read back as "Línea\n".
    m.Nota = "Línea\n\r";
    if (adjunto > 0) {
      EscribirArchivo(temporal_.filePath("adjunto.bin"), QByteArray(adjunto, 'a'));
      m.Adjuntos.push_back({"adjunto.bin", temporal_.filePath("adjunto.bin")});
    }
    try {
      Composicion composicion(m);
      // The lambda refers to composicion, which therefore has to outlive the delivery; both end
      // with this block.
      MensajeCompuesto compuesto{"cartero@example.org", destinatarios,
                                 [&](FinLinea f, bool d) { return composicion.Abrir(f, d); }};
      TransporteSendmail transporte(kSendmailFalso, segundos);
      transporte.IniciarSesion();
      transporte.Entregar(compuesto);
      return std::nullopt;
    } catch (const FalloCorreo& e) {
      return e;
    }
  }

  QTemporaryDir temporal_;
};

TEST_F(TransporteSendmailTest, PasaLosDestinatariosTrasDobleGuionYElMensajeConLf) {
  // The second recipient looks like an option. After "--" it has to reach the program as an
  // address, in its place in the list.
  const auto fallo = Entregar({"ana@example.org", "-oQ/tmp@example.org"});
  ASSERT_FALSE(fallo) << fallo->what();
  EXPECT_EQ(QByteArray("-i\n-f\ncartero@example.org\n--\nana@example.org\n-oQ/tmp@example.org\n"),
            LeerArchivo(temporal_.filePath("argumentos")));
  const QByteArray mensaje = LeerArchivo(temporal_.filePath("mensaje"));
  EXPECT_FALSE(mensaje.contains('\r'));
  const MensajeLeido m = LeerMime(mensaje);
  EXPECT_EQ(QString("Prueba"), m.Asunto);
  EXPECT_EQ(QString("Línea\n"), m.Nota);
}

TEST_F(TransporteSendmailTest, FallosDelPrograma) {
  struct Caso {
    const char* nombre;
    QString destinatario;
    const char* descripcion;
    ClaseFallo clase;
    qsizetype adjunto;
  };
  // Status 75 is EX_TEMPFAIL in sysexits.h, so the message may be tried again, while status 1 is
  // final. The last case attaches 4 << 20 bytes, or 4 MiB, more than a pipe normally holds: a
  // short message could be written in full without the program reading any of it.
  const Caso casos[] = {
      {"estado 1", "fallar@example.org",
       "El programa sendmail «%1» terminó con el estado 1: sendmail: destinatario rechazado",
       ClaseFallo::Permanente, 0},
      {"estado 75", "temporal@example.org",
       "El programa sendmail «%1» terminó con el estado 75: sendmail: cola llena",
       ClaseFallo::Temporal, 0},
      {"no lee el mensaje", "nolee@example.org",
       "El programa sendmail «%1» terminó sin leer el mensaje entero", ClaseFallo::Permanente,
       4 << 20},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    const auto fallo = Entregar({caso.destinatario}, 10, caso.adjunto);
    ASSERT_TRUE(fallo);
    EXPECT_EQ(CausaFallo::Sendmail, fallo->Causa());
    EXPECT_EQ(QString(caso.descripcion).arg(kSendmailFalso), fallo->Descripcion());
    EXPECT_EQ(caso.clase, fallo->Clase());
  }
}

TEST_F(TransporteSendmailTest, ProgramaQueNoTerminaSeMataAlAgotarElTiempo) {
  const auto inicio = std::chrono::steady_clock::now();
  // The limit of 1 second replaces the default of 10 to keep the test short.
  const auto fallo = Entregar({"lento@example.org"}, 1);
  const double segundos =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
  ASSERT_TRUE(fallo);
  EXPECT_EQ(CausaFallo::Sendmail, fallo->Causa());
  EXPECT_EQ(QString("El programa sendmail «%1» no respondió en 1 segundos").arg(kSendmailFalso),
            fallo->Descripcion());
  EXPECT_EQ(ClaseFallo::Temporal, fallo->Clase());
  // Leaves slack for a loaded machine above the 1-second limit, while still showing that the
  // delivery did not wait for the program to end by itself.
  EXPECT_LT(segundos, 5);
}

TEST_F(TransporteSendmailTest, ProgramaQueNoExisteFallaAlIniciarSesion) {
  TransporteSendmail transporte(temporal_.filePath("no-existe"), 5);
  try {
    // A missing program is reported here, before there is any message to deliver.
    transporte.IniciarSesion();
    // Reached only if nothing was thrown.
    FAIL();
  } catch (const FalloCorreo& e) {
    EXPECT_EQ(CausaFallo::Sendmail, e.Causa());
    EXPECT_EQ(QString("No se puede ejecutar el programa sendmail «%1»: no existe")
                  .arg(temporal_.filePath("no-existe")),
              e.Descripcion());
  }
}

}  // namespace
