/*
 * Sends messages through EnviarMensaje with a recording fake in place of the mail controls and
 * another in place of the notices, then checks which property writes were made, which boxes were
 * shown and what result came back. The fixture's Enviar wires the fakes together and keeps a copy
 * of the control log for the checks. Failures are planted in fallos_ before the call, keyed by the
 * log line that should raise them. The notices pile up in avisos_ across calls in one test.
 */
#include "mail/enviar_mensaje.h"

#include <gtest/gtest.h>

#include "mail/errores_correo.h"
#include "mail/libreta.h"
#include "tests/support/avisos_grabados.h"
#include "tests/support/controles_grabados.h"

namespace {

class EnviarMensajeTest : public ::testing::Test {
 protected:
  // Runs one send and returns its result. The mensaje argument is passed on by reference, so a
  // test can see whether the note was changed.
  ResultadoEnvio Enviar(const QStringList& archivos, QString& mensaje,
                        const QString& destinatarios = "ana@x.es", const QString& conCopias = "") {
    AnfitrionCorreo anfitrion([this] {
      ++hostsCreados_;
      // The factory hands ownership to the host and keeps a plain pointer, through which the log
      // is reached after the send.
      auto controles = std::make_unique<ControlesGrabados>();
      controles->Fallos = fallos_;
      controles_ = controles.get();
      return controles;
    });
    ResultadoEnvio resultado =
        EnviarMensaje(destinatarios, archivos, conCopias, "asunto", mensaje, anfitrion, avisos_);
    // Copied while anfitrion is still in scope; the tests must read registro_, since controles_ is
    // only borrowed and may not outlive this method.
    registro_ = controles_->Registro;
    return resultado;
  }

  // Gives the part of the log from the first desde to the next hasta, both included, hence the +
  // 1. Both lines must be in the log.
  QStringList Entre(const QString& desde, const QString& hasta) const {
    const qsizetype inicio = registro_.indexOf(desde);
    const qsizetype fin = registro_.indexOf(hasta, inicio);
    return registro_.mid(inicio, fin - inicio + 1);
  }

  std::map<QString, ErrorEjecucion> fallos_;
  AvisosGrabados avisos_;
  ControlesGrabados* controles_ = nullptr;
  QStringList registro_;
  int hostsCreados_ = 0;
};

TEST_F(EnviarMensajeTest, SinAdjuntosOrdenCompletoYTextoIntacto) {
  QString mensaje = "uno\n\rdos\n\r";
  const ResultadoEnvio resultado = Enviar({}, mensaje);
  const QStringList esperado = {
      "mess W 19 -1",
      "sess W 4 1",
      "sess R 5",
      "mess W 31 7777",
      "sess W 7 ''",
      "sess W 6 ''",
      "sess W 2 si",
      "sess W 3 no",
      "sess W 1 no",
      "mess R 6",
      "mess W 32 'asunto'",
      "mess W 20 'uno\n\rdos\n\r'",
      "mess W 24 no",
      "mess RecipCount",
      "mess RecipCount",
      "mess RecipIndex 0",
      "mess RecipDisplayName 'ana@x.es'",
      "mess Action 13",
      "mess RecipType 1",
      "mess W 34 3",
  };
  EXPECT_EQ(esperado, registro_);
  // Without attachments there are no asterisks to add, so the note keeps its text, including its
  // line ends in the order \n\r.
  EXPECT_EQ(QString("uno\n\rdos\n\r"), mensaje);
  EXPECT_TRUE(avisos_.Cajas.empty());
  EXPECT_TRUE(avisos_.Detalles.empty());
  EXPECT_EQ(
      (std::vector<Avisos::Puntero>{Avisos::Puntero::Ocupado, Avisos::Puntero::Predeterminado}),
      avisos_.Punteros);
  EXPECT_TRUE(resultado.Enviado);
  EXPECT_EQ(0, resultado.FallosAvisados);
  EXPECT_EQ(1, hostsCreados_);
}

TEST_F(EnviarMensajeTest, DosAdjuntosConIndicesNombresYAsteriscos) {
  QString mensaje = "hola\n\r";
  // The two blank entries are skipped and take no index, so the files get 0 and 1. Spaces around a
  // path are trimmed, and the name written to 8 is the part after the last backslash, while 9 gets
  // the whole path.
  Enviar({"  ", "C:\\a\\uno.txt", "", " dos.txt "}, mensaje);
  // Each file reads 6 to learn its index before writing 7. The two reads that follow belong to the
  // asterisks: one tests the count and one uses it, here 2, which puts "**" before the note.
  const QStringList esperado = {
      "mess R 6", "mess W 7 0", "mess W 8 'uno.txt'", "mess W 9 'C:\\a\\uno.txt'", "mess W 11 0",
      "mess R 6", "mess W 7 1", "mess W 8 'dos.txt'", "mess W 9 'dos.txt'",        "mess W 11 0",
      "mess R 6", "mess R 6",   "mess W 32 'asunto'",
  };
  EXPECT_EQ(esperado, Entre("mess R 6", "mess W 32 'asunto'"));
  EXPECT_EQ(QString("**hola\n\r"), mensaje);
  EXPECT_TRUE(registro_.contains("mess W 20 '**hola\n\r'"));
}

TEST_F(EnviarMensajeTest, FalloDeInicioDeSesionYDeEnvioMuestraAmbos) {
  // The numbers and texts the component raises when the server cannot be
  // reached and then a send is tried without a session.
  fallos_.emplace("sess W 4 1", ErrorEjecucion(kErrorCorreoConexion,
                                               "No se puede conectar con el servidor "
                                               "smtp://smtp.x.es:25: conexión rechazada",
                                               ClaseFallo::Temporal));
  fallos_.emplace("mess W 34 3",
                  ErrorEjecucion(kErrorCorreoSinSesion,
                                 "No se puede enviar: no hay ninguna sesión de correo iniciada"));
  QString mensaje;
  const ResultadoEnvio resultado = Enviar({}, mensaje);
  // A failed sign-on does not end the call: the send is still tried and fails in turn, which gives
  // two boxes. The first shows the description, the second only a number and its standard text.
  ASSERT_EQ(2u, avisos_.Cajas.size());
  EXPECT_EQ(QString("Error de inicio de sesión: No se puede conectar con el servidor "
                    "smtp://smtp.x.es:25: conexión rechazada"),
            avisos_.Cajas[0].Texto);
  EXPECT_EQ(
      QString("Error durante el envío:  32004 Error definido por la aplicación o por un objeto"),
      avisos_.Cajas[1].Texto);
  for (const auto& caja : avisos_.Cajas) {
    EXPECT_EQ(QString("Cartero"), caja.Titulo);
    EXPECT_EQ(Avisos::Icono::Ninguno, caja.Icono);
  }
  // The send box's number needs a cause: the sign-on's, not "no session".
  ASSERT_EQ(1u, avisos_.Detalles.size());
  EXPECT_EQ(2u, avisos_.Detalles[0].CajasAntes);
  EXPECT_EQ(QString("No se puede conectar con el servidor smtp://smtp.x.es:25: conexión rechazada"),
            avisos_.Detalles[0].Texto);
  EXPECT_FALSE(registro_.contains("sess R 5")) << "sin sesión no se lee su identificador";
  EXPECT_TRUE(registro_.contains("sess W 7 ''")) << "los ajustes se escriben igualmente";
  // The clean run sets the busy pointer and then the default one; after this failed sign-on
  // neither is set.
  EXPECT_TRUE(avisos_.Punteros.empty());
  EXPECT_FALSE(resultado.Enviado);
  EXPECT_EQ(2, resultado.FallosAvisados);
  // The send's failure was built without a class, which by itself does not count as temporary. The
  // result follows the sign-on's class instead, because that is the real cause.
  EXPECT_TRUE(resultado.TodosTemporales)
      << "el envío falla por el inicio de sesión, que es temporal";
}

// The box of a failed send gives the number and its standard text, and the
// failure's own description follows it on its own line.
TEST_F(EnviarMensajeTest, SoloFallaElEnvioConTextoEstandarYNumero) {
  struct Caso {
    const char* nombre;
    int numero;
    QString texto;
  };
  // A number that is not negative gets a leading space where the sign would go, so 53 follows two
  // spaces and -7 just one. Number 53 has a text of its own, while -7 falls back to the general
  // one.
  const Caso casos[] = {
      {"numero de la tabla", 53, "Error durante el envío:  53 No se encontró el archivo"},
      {"numero negativo", -7,
       "Error durante el envío: -7 Error definido por la aplicación o por un objeto"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    // The fixture is shared by both cases. Old boxes would spoil the counts, and emplace would
    // leave the first case's failure in place because the key is the same.
    avisos_.Cajas.clear();
    avisos_.Detalles.clear();
    fallos_.clear();
    fallos_.emplace("mess W 34 3", ErrorEjecucion(caso.numero, "la causa del fallo"));
    QString mensaje;
    const ResultadoEnvio resultado = Enviar({}, mensaje);
    ASSERT_EQ(1u, avisos_.Cajas.size());
    EXPECT_EQ(caso.texto, avisos_.Cajas[0].Texto);
    ASSERT_EQ(1u, avisos_.Detalles.size());
    EXPECT_EQ(1u, avisos_.Detalles[0].CajasAntes);
    EXPECT_EQ(QString("la causa del fallo"), avisos_.Detalles[0].Texto);
    EXPECT_FALSE(resultado.TodosTemporales);
  }
}

TEST_F(EnviarMensajeTest, SoloSeMiraElEstadoTrasIniciarYTrasEnviar) {
  // This failure comes between the two points where the status is looked at, so it gets no box and
  // the send goes on. The one below comes before sign-on and is reported as a sign-on failure.
  fallos_.emplace("mess W 32 'asunto'", ErrorEjecucion(kErrorCorreoValor, "valor no válido"));
  fallos_.emplace("mess W 19 -1", ErrorEjecucion(kErrorCorreoValor, "valor no válido"));
  QString mensaje = "x";
  const ResultadoEnvio resultado = Enviar({}, mensaje);
  ASSERT_EQ(1u, avisos_.Cajas.size())
      << "un fallo al preparar la sesión cuenta como fallo de inicio";
  EXPECT_EQ(QString("Error de inicio de sesión: valor no válido"), avisos_.Cajas[0].Texto);
  EXPECT_TRUE(registro_.contains("mess W 34 3"));
  EXPECT_TRUE(resultado.Enviado);
}

// A recipient that cannot be resolved used to let the message go to the
// recipients added before it, with nothing said.
TEST_F(EnviarMensajeTest, DestinatarioQueFallaNoSeEnviaAUnaParte) {
  fallos_.emplace("mess Action 13", ErrorEjecucion(kErrorCorreoDestinatarioDesconocido,
                                                   TextoDestinatarioDesconocido("nadie")));
  QString mensaje;
  const ResultadoEnvio resultado = Enviar({}, mensaje, "nadie;ana@x.es", "eva@x.es");
  // Here the description is in the box itself, so no detail follows, unlike a failed send, whose
  // box gives a number.
  ASSERT_EQ(1u, avisos_.Cajas.size());
  EXPECT_EQ("Error al asignar destinatarios: " + TextoDestinatarioDesconocido("nadie"),
            avisos_.Cajas[0].Texto);
  EXPECT_EQ(Avisos::Icono::Ninguno, avisos_.Cajas[0].Icono);
  EXPECT_TRUE(avisos_.Detalles.empty()) << "la caja ya nombra la causa";
  EXPECT_FALSE(registro_.contains("mess W 34 3"));
  // The failure hits the first entry, "nadie", so the second one in the same list is never
  // reached.
  EXPECT_FALSE(registro_.contains("mess RecipDisplayName 'ana@x.es'"));
  EXPECT_FALSE(resultado.Enviado);
  EXPECT_FALSE(resultado.TodosTemporales);
}

TEST_F(EnviarMensajeTest, LecturaFallidaDelNumeroDeAdjuntosSigueConLosAsteriscos) {
  // The test of the count fails; the branch runs and its own read fails too,
  // so the note stays as it was.
  fallos_.emplace("mess R 6",
                  ErrorEjecucion(kErrorCorreoIdentificador,
                                 "El identificador 6 del control de mensajes no se puede leer"));
  QString mensaje = "nota";
  Enviar({}, mensaje);
  // No files were given, so both reads come from the asterisk step: the test and the branch.
  EXPECT_EQ(2, registro_.count("mess R 6"));
  EXPECT_EQ(QString("nota"), mensaje);
}

}  // namespace
