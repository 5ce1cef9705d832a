#include "cliente/registro/registro_envios.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cstring>

#include "cliente/cola/registro_cola.h"

namespace {

TEST(LineaRegistro, EnviadoFallidoYTextosDeFuera) {
  AsientoEnvio enviado;
  enviado.Enviado = true;
  enviado.MessageId = "1.2@example.org";
  enviado.Remitente = "ana@example.org";
  enviado.Destinatarios = {"luis@example.org", "eva@example.org"};
  enviado.Tamano = 1532;
  enviado.Respuesta = "250 2.0.0 Ok: queued as 4F1D2";
  enviado.Duracion = std::chrono::milliseconds(532);

  AsientoEnvio fallido = enviado;
  fallido.Enviado = false;
  fallido.Clase = ClaseFallo::Temporal;
  fallido.NumeroError = 32014;
  fallido.Respuesta = "rechazó: 452 \"lleno\"\r\nX-Falso: sí";
  fallido.Duracion = std::chrono::milliseconds(7);

  AsientoEnvio encolado = fallido;
  encolado.Encolado = true;
  encolado.Respuesta = "452 lleno";

  encolado.IdCola = "20261216-101530-k3x9qa";

  AsientoEnvio diferido = enviado;
  diferido.Enviado = false;
  diferido.Encolado = true;
  diferido.IdCola = "20261216-101530-k3x9qa";
  diferido.Respuesta.clear();

  AsientoEnvio sinComponer;
  sinComponer.Remitente = "ana@example.org";
  sinComponer.NumeroError = 32004;
  sinComponer.Respuesta = "sin sesión";

  AsientoEnvio hostil = enviado;
  hostil.Respuesta = "250 \x1b]0;t\x07 C:\\x";

  AsientoEnvio muchos = enviado;
  muchos.Destinatarios.clear();
  for (int i = 0; i < 23; ++i) muchos.Destinatarios.append(QString("p%1@x.es").arg(i));
  QString nombrados;
  for (int i = 0; i < 20; ++i) nombrados += QString("%1<p%2@x.es>").arg(i ? "," : "").arg(i);

  struct Caso {
    const char* nombre;
    const AsientoEnvio& asiento;
    QString linea;
  };
  const Caso casos[] = {
      {"enviado", enviado,
       "enviado id=<1.2@example.org> de=<ana@example.org> para=<luis@example.org>,"
       "<eva@example.org> tamaño=1532 respuesta=\"250 2.0.0 Ok: queued as 4F1D2\" tiempo=0.532s"},
      {"fallo temporal con comillas y saltos", fallido,
       "no enviado (temporal) id=<1.2@example.org> de=<ana@example.org> para=<luis@example.org>,"
       "<eva@example.org> tamaño=1532 error=32014 fallo=\"rechazó: 452 "
       "\\\"lleno\\\"\\x0d\\x0aX-Falso: "
       "sí\" tiempo=0.007s"},
      {"en la cola tras un fallo temporal", encolado,
       "en cola id=<1.2@example.org> cola=20261216-101530-k3x9qa de=<ana@example.org> "
       "para=<luis@example.org>,<eva@example.org> tamaño=1532 error=32014 fallo=\"452 lleno\" "
       "tiempo=0.007s"},
      {"en la cola sin fallo (diferido)", diferido,
       "en cola id=<1.2@example.org> cola=20261216-101530-k3x9qa de=<ana@example.org> "
       "para=<luis@example.org>,<eva@example.org> tamaño=1532 tiempo=0.532s"},
      {"fallo antes de componer", sinComponer,
       "no enviado (permanente) de=<ana@example.org> para= error=32004 fallo=\"sin sesión\" "
       "tiempo=0.000s"},
      {"escapes de terminal y barra inversa", hostil,
       "enviado id=<1.2@example.org> de=<ana@example.org> para=<luis@example.org>,"
       "<eva@example.org> tamaño=1532 respuesta=\"250 \\x1b]0;t\\x07 C:\\\\x\" tiempo=0.532s"},
      {"veinte nombrados y el resto contado", muchos,
       "enviado id=<1.2@example.org> de=<ana@example.org> para=" + nombrados +
           " y 3 más tamaño=1532 respuesta=\"250 2.0.0 Ok: queued as 4F1D2\" tiempo=0.532s"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EXPECT_EQ(caso.linea, LineaRegistro(caso.asiento));
  }
}

// syslog(3) drops every line when nothing listens: the log says so itself.
TEST(RegistroSistemaAlcanzable, SoloSiAlguienEscucha) {
  QTemporaryDir temporal;
  const QByteArray ruta = temporal.filePath("log").toUtf8();
  EXPECT_FALSE(RegistroSistemaAlcanzable(ruta.constData())) << "no existe";
  // A datagram socket, the kind syslog uses for its local path.
  const int oyente = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(oyente, 0);
  sockaddr_un direccion{};
  direccion.sun_family = AF_UNIX;
  std::strcpy(direccion.sun_path, ruta.constData());
  ASSERT_EQ(0, ::bind(oyente, reinterpret_cast<const sockaddr*>(&direccion), sizeof direccion));
  EXPECT_TRUE(RegistroSistemaAlcanzable(ruta.constData()));
  ::close(oyente);
  // Closing the socket does not remove its file, so the path still exists here: the probe has to
  // find a listener, not just a file.
  EXPECT_FALSE(RegistroSistemaAlcanzable(ruta.constData())) << "nadie escucha ya";
  EXPECT_EQ(QString("cartero: no hay registro del sistema (/dev/log); las líneas del registro de "
                    "esta ejecución se pierden"),
            AvisoSinRegistro("cartero"));
}

TEST(LineaSucesoCola, CadaSucesoConSuSobreYSuFallo) {
  SucesoCola suceso;
  suceso.Id = "20261216-101530-k3x9qa";
  suceso.MessageId = "1.2@example.org";
  suceso.Remitente = "ana@example.org";
  suceso.Destinatarios = {"luis@example.org"};
  struct Caso {
    SucesoCola::Tipo que;
    const char* descripcion;
    const char* respuesta;
    QString linea;
  };
  // Both identifiers on every line, so that the mailer's "en cola" line and
  // the server's log (the reply's queue id) join the queue's.
  const Caso casos[] = {
      {SucesoCola::Tipo::Entregado, "", "250 2.0.0 Ok: queued as 4F1D2",
       "cola entregado cola=20261216-101530-k3x9qa id=<1.2@example.org> de=<ana@example.org> "
       "para=<luis@example.org> respuesta=\"250 2.0.0 Ok: queued as 4F1D2\""},
      {SucesoCola::Tipo::Reintento, "451 \"ocupado\"\r\nX: y", "",
       "cola reintento cola=20261216-101530-k3x9qa id=<1.2@example.org> de=<ana@example.org> "
       "para=<luis@example.org> fallo=\"451 \\\"ocupado\\\"\\x0d\\x0aX: y\""},
      {SucesoCola::Tipo::Caducado, "esperó más de 5d", "",
       "cola caducado cola=20261216-101530-k3x9qa id=<1.2@example.org> de=<ana@example.org> "
       "para=<luis@example.org> fallo=\"esperó más de 5d\""},
      {SucesoCola::Tipo::NoAnotado, "disco lleno", "",
       "cola no anotado cola=20261216-101530-k3x9qa id=<1.2@example.org> de=<ana@example.org> "
       "para=<luis@example.org> fallo=\"disco lleno\""},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.linea.toStdString());
    suceso.Que = caso.que;
    suceso.Descripcion = QString::fromUtf8(caso.descripcion);
    suceso.Respuesta = QString::fromUtf8(caso.respuesta);
    EXPECT_EQ(caso.linea, LineaSucesoCola(suceso));
  }
}

}  // namespace
