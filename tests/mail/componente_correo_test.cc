#include "mail/componente_correo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <optional>

#include "common/error.h"
#include "mail/enviar_mensaje.h"
#include "mail/errores_correo.h"
#include "tests/support/archivos_prueba.h"
#include "tests/support/avisos_grabados.h"
#include "tests/support/fallo.h"
#include "tests/support/lector_mime.h"
#include "tests/support/registro_grabado.h"

namespace {

// gtest builds a new fixture for each test, so every test begins with its own empty directory.
// Members are destroyed in reverse order: vb_ goes before temporal_ removes the directory beneath
// it.
class ComponenteCorreoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temporal_.isValid());
    salida_ = temporal_.filePath("salida");
    // The profile is filled before the component is built from it. A test that needs other
    // settings changes the profile and calls CrearVbMail again rather than relying on the existing
    // component to notice.
    perfil_.Poner("transporte", "maildir:" + salida_);
    perfil_.Poner("remitente", "Cartero <cartero@example.org>");
    vb_ = CrearVbMail(perfil_);
  }

  // Looks the control up through vb_ on each call, so the helpers keep working after a test
  // replaces the component. A reference kept across such a replacement would dangle.
  ControlSesion& Sesion() { return vb_->MAPISess(); }
  ControlMensajes& Mensajes() { return vb_->MAPIMess(); }

  // Signs on and ties the message to that session; sending needs both steps. The literal must be
  // int16_t, because id 4 rejects a 32-bit integer even when its value is 1.
  void IniciarSesion() {
    Sesion().Escribir(4, int16_t{1});
    Mensajes().Escribir(31, std::get<int32_t>(Sesion().Leer(5)));
  }

  // Selecting the index equal to the current count appends a recipient: with two present, index 2
  // creates the third. Action 13 then resolves the name, and an unknown one throws before the type
  // is set. The failed entry stays in the list and stays selected, so a caller that goes on must
  // remove it with action 14.
  void Agregar(const QString& nombre, int16_t tipo) {
    Mensajes().RecipIndex(static_cast<int16_t>(Mensajes().RecipCount()));
    Mensajes().RecipDisplayName(nombre);
    Mensajes().Action(13);
    Mensajes().RecipType(tipo);
  }

  // Lists the delivered messages. QDir gives an empty list for a directory that does not exist, so
  // an empty result does not prove that the outbox was created.
  QStringList Nuevos() const { return QDir(salida_ + "/new").entryList(QDir::Files); }

  QTemporaryDir temporal_;
  QString salida_;
  Perfil perfil_;
  std::unique_ptr<VbMail> vb_;
};

TEST_F(ComponenteCorreoTest, CreadoNoTocaNadaFuera) { EXPECT_FALSE(QFileInfo::exists(salida_)); }

// Id 5 reads 0 until the sign-on succeeds, so 0 can stand for no session. The sign-on, not the
// constructor, creates the three maildir directories.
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
  // Mixes a NUL, a byte outside ASCII and line ends in several orders, so any text conversion
  // applied to the attachment would change it.
  const char crudo[] = "%PDF-1.4\n\x00\x01\xff binario\r\n\n\r fin";
  // The explicit length keeps the bytes after the embedded NUL, where a plain C string would stop.
  // Subtracting 1 drops only the terminator that the literal adds.
  const QByteArray pdf(crudo, sizeof crudo - 1);
  EscribirArchivo(ruta, pdf);
  // Id 6 is the attachment count, 0 here, and writing that same number to id 7 opens a new
  // attachment. Ids 8 and 9 then fill the selected one.
  Mensajes().Escribir(7, std::get<int32_t>(Mensajes().Leer(6)));
  Mensajes().Escribir(8, QString("informe.pdf"));
  Mensajes().Escribir(9, ruta);
  Mensajes().Escribir(11, int16_t{0});
  Mensajes().Escribir(32, QString("Informe de año"));
  // Lines end in LF CR, the reverse of the usual pair. Each pair must come out as a single LF:
  // "*Hola\n\rAdiós\n\r" is read back below as "*Hola\nAdiós\n", with the leading asterisk
  // untouched.
  Mensajes().Escribir(20, QString("*Hola\n\rAdiós\n\r"));
  Mensajes().Escribir(24, false);
  Agregar("Ana <ana@example.org>", 1);
  Agregar("luis@example.org", 1);
  Agregar("Eva <eva@example.org>", 2);
  Mensajes().Escribir(34, int16_t{3});

  const QStringList nuevos = Nuevos();
  ASSERT_EQ(1, nuevos.size());
  // By maildir convention a message is written in tmp and appears in new once complete, so a
  // leftover here would mean an unfinished delivery.
  EXPECT_TRUE(QDir(salida_ + "/tmp").isEmpty());
  const QByteArray bytes = LeerArchivo(salida_ + "/new/" + nuevos[0]);
  // The PDF itself contains CR bytes, so this also requires the attachment to be stored encoded
  // and not raw.
  EXPECT_FALSE(bytes.contains('\r')) << "el buzón de salida guarda LF, como el correo local";
  const MensajeLeido m = LeerMime(bytes);
  ASSERT_TRUE(m.Valido);
  EXPECT_EQ(std::vector<Buzon>({{"Cartero", "cartero@example.org"}}), m.De);
  EXPECT_EQ(std::vector<Buzon>({{"Ana", "ana@example.org"}, {"", "luis@example.org"}}), m.Para);
  EXPECT_EQ(std::vector<Buzon>({{"Eva", "eva@example.org"}}), m.Copia);
  EXPECT_EQ(QString("Informe de año"), m.Asunto);
  EXPECT_EQ(QString("*Hola\nAdiós\n"), m.Nota) << bytes.toStdString();
  EXPECT_EQ(QString("utf-8"), m.Juego);
  EXPECT_FALSE(m.Fecha.isEmpty());
  EXPECT_TRUE(m.MessageId.endsWith("@example.org")) << m.MessageId.toStdString();
  ASSERT_EQ(1u, m.Adjuntos.size());
  EXPECT_EQ(QString("informe.pdf"), m.Adjuntos[0].Nombre);
  EXPECT_EQ(QString("application/pdf"), m.Adjuntos[0].Tipo);
  EXPECT_EQ(pdf, m.Adjuntos[0].Datos);
}

TEST_F(ComponenteCorreoTest, IdentificadoresYValoresDesconocidos) {
  struct Caso {
    const char* nombre;
    // Takes the component as a parameter so that the loop can give each row a fresh one. The rows
    // cover unknown ids, ids closed to reading or writing, wrong value types, values out of range,
    // and session errors.
    std::function<void(VbMail&)> acceso;
    int numero;
    const char* descripcion;
  };
  const Caso casos[] = {
      {"mensajes sin ese id", [](VbMail& v) { v.MAPIMess().Leer(99); }, kErrorCorreoIdentificador,
       "El control de mensajes no tiene el identificador 99"},
      {"sesion sin ese id", [](VbMail& v) { v.MAPISess().Escribir(8, QString()); },
       kErrorCorreoIdentificador, "El control de sesión no tiene el identificador 8"},
      {"leer la accion", [](VbMail& v) { v.MAPIMess().Leer(34); }, kErrorCorreoIdentificador,
       "El identificador 34 del control de mensajes no se puede leer"},
      {"escribir el recuento", [](VbMail& v) { v.MAPIMess().Escribir(6, int32_t{1}); },
       kErrorCorreoIdentificador,
       "El identificador 6 del control de mensajes no se puede escribir"},
      {"escribir el identificador", [](VbMail& v) { v.MAPISess().Escribir(5, int32_t{1}); },
       kErrorCorreoIdentificador, "El identificador 5 del control de sesión no se puede escribir"},
      {"accion de sesion de 32 bits", [](VbMail& v) { v.MAPISess().Escribir(4, int32_t{1}); },
       kErrorCorreoTipoValor,
       "El identificador 4 del control de sesión espera un entero de 16 bits, no un entero de 32 "
       "bits"},
      {"asunto numerico", [](VbMail& v) { v.MAPIMess().Escribir(32, int16_t{1}); },
       kErrorCorreoTipoValor,
       "El identificador 32 del control de mensajes espera un texto, no un entero de 16 bits"},
      {"19 de 16 bits", [](VbMail& v) { v.MAPIMess().Escribir(19, int16_t{-1}); },
       kErrorCorreoTipoValor,
       "El identificador 19 del control de mensajes espera un entero de 32 bits, no un entero de "
       "16 bits"},
      {"24 de texto", [](VbMail& v) { v.MAPIMess().Escribir(24, QString("no")); },
       kErrorCorreoTipoValor,
       "El identificador 24 del control de mensajes espera un valor sí/no, no un texto"},
      {"accion de sesion desconocida", [](VbMail& v) { v.MAPISess().Escribir(4, int16_t{9}); },
       kErrorCorreoValor,
       "La acción 9 del control de sesión no está admitida (1 inicia la sesión, 2 la cierra)"},
      {"accion de mensajes desconocida", [](VbMail& v) { v.MAPIMess().Action(5); },
       kErrorCorreoValor,
       "La acción 5 del control de mensajes no está admitida (3 envía, 6 mensaje nuevo, 13 "
       "resuelve, 14 borra un destinatario)"},
      {"indice de adjunto con hueco", [](VbMail& v) { v.MAPIMess().Escribir(7, int32_t{1}); },
       kErrorCorreoValor, "El índice de adjunto 1 está fuera del intervalo de 0 a 0"},
      {"nombre sin adjunto", [](VbMail& v) { v.MAPIMess().Escribir(8, QString("a")); },
       kErrorCorreoValor,
       "No hay ningún adjunto seleccionado: escriba antes su índice (identificador 7)"},
      {"indice de destinatario negativo", [](VbMail& v) { v.MAPIMess().RecipIndex(-1); },
       kErrorCorreoValor, "El índice de destinatario -1 está fuera del intervalo de 0 a 0"},
      {"nombre sin destinatario", [](VbMail& v) { v.MAPIMess().RecipDisplayName("ana"); },
       kErrorCorreoValor, "No hay ningún destinatario seleccionado"},
      {"borrar sin destinatarios", [](VbMail& v) { v.MAPIMess().Action(14); }, kErrorCorreoValor,
       "No hay ningún destinatario seleccionado"},
      {"tipo de destinatario 3",
       [](VbMail& v) {
         // With no recipients, index 0 equals the count and appends one. Without this step the
         // call would fail for lack of a selected recipient and never reach the check of the type.
         v.MAPIMess().RecipIndex(0);
         v.MAPIMess().RecipType(3);
       },
       kErrorCorreoValor, "El tipo de destinatario 3 no es válido (1 principal, 2 copia)"},
      {"sesion ajena", [](VbMail& v) { v.MAPIMess().Escribir(31, int32_t{1234}); },
       kErrorCorreoSesionAjena,
       "El identificador de sesión 1234 no corresponde a la sesión iniciada"},
      {"enviar sin sesion", [](VbMail& v) { v.MAPIMess().Escribir(34, int16_t{3}); },
       kErrorCorreoSinSesion, "No se puede enviar: no hay ninguna sesión de correo iniciada"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    // A new component for each row keeps selections and counts from leaking into the next. Rows
    // that expect the interval from 0 to 0 depend on the lists being empty.
    auto vb = CrearVbMail(perfil_);
    const auto fallo = Fallo([&] { caso.acceso(*vb); });
    // Stops the test when nothing was thrown, since the lines below dereference the result.
    ASSERT_TRUE(fallo);
    EXPECT_EQ(caso.numero, fallo->Numero());
    EXPECT_EQ(QString(caso.descripcion), fallo->Descripcion());
  }
}

TEST_F(ComponenteCorreoTest, AjustesAceptadosSeGuardanYSeIgnoran) {
  // Written before the sign-on and read back after it, which shows that starting a session does
  // not reset the value. Of the settings in this test only this one and session id 2 are read
  // back; the others just have to be accepted without an error.
  Mensajes().Escribir(19, int32_t{-1});
  IniciarSesion();
  Sesion().Escribir(7, QString());
  Sesion().Escribir(6, QString());
  Sesion().Escribir(2, true);
  Sesion().Escribir(3, false);
  Sesion().Escribir(1, false);
  Mensajes().Escribir(24, false);
  EXPECT_EQ(ValorDespacho(int32_t{-1}), Mensajes().Leer(19));
  EXPECT_EQ(ValorDespacho(true), Sesion().Leer(2));
}

TEST_F(ComponenteCorreoTest, AdjuntosSeCuentanYElRecuentoEsElSiguienteIndice) {
  EXPECT_EQ(ValorDespacho(int32_t{0}), Mensajes().Leer(6));
  for (int32_t i = 0; i < 2; ++i) {
    // The count doubles as the next free index: the first pass reads 0 and creates attachment 0,
    // the second reads 1 and creates attachment 1, leaving a count of 2.
    Mensajes().Escribir(7, std::get<int32_t>(Mensajes().Leer(6)));
    Mensajes().Escribir(8, QString("n%1").arg(i));
    Mensajes().Escribir(9, QString("/r/%1").arg(i));
    Mensajes().Escribir(11, int16_t{0});
  }
  EXPECT_EQ(ValorDespacho(int32_t{2}), Mensajes().Leer(6));
  // An index below the count selects an existing attachment, so ids 8 and 9 now read the first
  // one's values.
  Mensajes().Escribir(7, int32_t{0});
  EXPECT_EQ(ValorDespacho(QString("n0")), Mensajes().Leer(8));
  EXPECT_EQ(ValorDespacho(QString("/r/0")), Mensajes().Leer(9));
  EXPECT_EQ(ValorDespacho(int32_t{2}), Mensajes().Leer(6)) << "seleccionar no añade";
}

TEST_F(ComponenteCorreoTest, CadaBorradoBajaElRecuentoEnUno) {
  for (const char* nombre : {"a@example.org", "b@example.org", "c@example.org"}) {
    Agregar(nombre, 1);
  }
  EXPECT_EQ(3, Mensajes().RecipCount());
  // Selects the last of three recipients once, and the loop never selects again. After each
  // deletion the selection must therefore move to a recipient that still exists, or the next
  // action 14 would fail for lack of one.
  Mensajes().RecipIndex(2);
  int esperado = 3;
  // The count goes 3, 2, 1, 0. A deletion that left it unchanged would keep this loop running
  // forever, because EXPECT_EQ records a failure without stopping the test.
  while (Mensajes().RecipCount() != 0) {
    Mensajes().Action(14);
    EXPECT_EQ(--esperado, Mensajes().RecipCount());
  }
  // Emptying the list must leave it usable: index 0 equals the count again and appends.
  Agregar("d@example.org", 1);
  EXPECT_EQ(1, Mensajes().RecipCount());
}

TEST_F(ComponenteCorreoTest, ResolverFuncionaSinSesionConLaLibreta) {
  const QString libreta = temporal_.filePath("libreta");
  EscribirArchivoConModo(libreta, "# equipo\n\nAna Pérez = Ana Pérez <ana@example.org>\n",
                         kModoPrivado);
  perfil_.Poner("libreta", libreta);
  vb_ = CrearVbMail(perfil_);
  Agregar("ANA PÉREZ", 1);
  Agregar("Luis <luis@example.org>", 2);
  struct Caso {
    const char* nombre;
    QString entrada;
  };
  const Caso desconocidos[] = {
      {"vacio", ""},
      {"alias que no esta", "Pedro"},
      {"direccion mal formada", "ana@"},
      // Taken for a name of the last address, the mail went there alone.
      {"orden smtp tras un tabulador", "ana@example.org\tRCPT TO:<t@evil.example>"},
      {"dos puntos en un nombre sin comillas", "Para: Ana <ana@example.org>"}};
  for (const Caso& caso : desconocidos) {
    SCOPED_TRACE(caso.nombre);
    const auto fallo = Fallo([&] { Agregar(caso.entrada, 1); });
    ASSERT_TRUE(fallo);
    EXPECT_EQ(kErrorCorreoDestinatarioDesconocido, fallo->Numero());
    EXPECT_EQ(QString("Destinatario desconocido: «%1» no es una dirección de correo válida ni un "
                      "alias de la libreta de direcciones")
                  .arg(caso.entrada),
              fallo->Descripcion());
    Mensajes().Action(14);
  }
  IniciarSesion();
  Mensajes().Escribir(34, int16_t{3});
  const MensajeLeido m = LeerMime(LeerArchivo(salida_ + "/new/" + Nuevos()[0]));
  EXPECT_EQ(std::vector<Buzon>({{"Ana Pérez", "ana@example.org"}}), m.Para);
  EXPECT_EQ(std::vector<Buzon>({{"Luis", "luis@example.org"}}), m.Copia);
}

TEST_F(ComponenteCorreoTest, EnviarSinDestinatariosOSinSesionAsociadaFalla) {
  Sesion().Escribir(4, int16_t{1});
  // This message has neither a session id nor recipients, and the session error is the one
  // expected, so that check comes first. Once id 31 is written, the same send fails on the
  // recipients instead.
  auto fallo = Fallo([&] { Mensajes().Escribir(34, int16_t{3}); });
  ASSERT_TRUE(fallo);
  EXPECT_EQ(kErrorCorreoSinSesion, fallo->Numero());
  EXPECT_EQ(QString("No se puede enviar: el mensaje no está asociado a la sesión iniciada "
                    "(identificador 31)"),
            fallo->Descripcion());
  Mensajes().Escribir(31, std::get<int32_t>(Sesion().Leer(5)));
  fallo = Fallo([&] { Mensajes().Escribir(34, int16_t{3}); });
  ASSERT_TRUE(fallo);
  EXPECT_EQ(kErrorCorreoSinDestinatarios, fallo->Numero());
  EXPECT_EQ(QString("No se puede enviar: el mensaje no tiene destinatarios"), fallo->Descripcion());
  EXPECT_TRUE(Nuevos().isEmpty());
}

TEST_F(ComponenteCorreoTest, CerrarSesionImpideEnviar) {
  IniciarSesion();
  Agregar("ana@example.org", 1);
  // Closing puts id 5 back to 0. The message was tied to the session while it was open, but that
  // earlier link is not enough to send afterwards.
  Sesion().Escribir(4, int16_t{2});
  EXPECT_EQ(ValorDespacho(int32_t{0}), Sesion().Leer(5));
  const auto fallo = Fallo([&] { Mensajes().Action(3); });
  ASSERT_TRUE(fallo);
  EXPECT_EQ(kErrorCorreoSinSesion, fallo->Numero());
}

// A FIFO with no writer as an attachment used to hold the mailer in open()
// forever; a device has no end to read to.
TEST_F(ComponenteCorreoTest, AdjuntosQueNoSePuedenLeerFallanAlEnviarConSuRuta) {
  IniciarSesion();
  Agregar("ana@example.org", 1);
  QDir(temporal_.path()).mkdir("carpeta");
  // mkfifo takes a native path, so encodeName converts the QString to the file system's encoding.
  // It returns 0 on success, and without the FIFO its row would test a missing file.
  ASSERT_EQ(0, ::mkfifo(QFile::encodeName(temporal_.filePath("fifo")).constData(), 0600));
  struct Caso {
    const char* nombre;
    QString ruta;
    const char* descripcion;
  };
  const Caso casos[] = {
      {"no existe", temporal_.filePath("falta.txt"), "No se puede leer el adjunto «%1»: no existe"},
      {"directorio", temporal_.filePath("carpeta"),
       "No se puede leer el adjunto «%1»: es un directorio"},
      {"fifo sin escritor", temporal_.filePath("fifo"),
       "No se puede leer el adjunto «%1»: es una tubería con nombre (FIFO), no un archivo normal"},
      {"dispositivo", "/dev/zero",
       "No se puede leer el adjunto «%1»: es un dispositivo de caracteres, no un archivo normal"},
      {"ruta vacia", "", "El adjunto 0 («x») no tiene ruta"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    // Starts a new message for each row. Id 31 is not written again, yet the expected error is the
    // attachment's and not the one for a missing session.
    Mensajes().Action(6);
    Agregar("ana@example.org", 1);
    Mensajes().Escribir(7, int32_t{0});
    Mensajes().Escribir(8, QString("x"));
    // Any path is accepted here, even one that does not exist: this line is outside Fallo, so an
    // exception would fail the test. The path is examined at the send.
    Mensajes().Escribir(9, caso.ruta);
    const auto fallo = Fallo([&] { Mensajes().Escribir(34, int16_t{3}); });
    ASSERT_TRUE(fallo);
    EXPECT_EQ(kErrorCorreoAdjunto, fallo->Numero());
    // The row for the empty path has no %1 in its text, so arg leaves that text as it is.
    EXPECT_EQ(QString(caso.descripcion).arg(caso.ruta), fallo->Descripcion());
  }
  // No row may leave anything behind, not even a partial file in tmp.
  EXPECT_TRUE(Nuevos().isEmpty());
  EXPECT_TRUE(QDir(salida_ + "/tmp").isEmpty());
}

TEST_F(ComponenteCorreoTest, BuzonQueNoSePuedeCrearFallaAlIniciarSesion) {
  // A regular file takes the place of a parent directory, so creating "archivo/salida" below it
  // cannot succeed, whatever the permissions of the user running the tests.
  EscribirArchivo(temporal_.filePath("archivo"), "x");
  perfil_.Poner("transporte", "maildir:" + temporal_.filePath("archivo/salida"));
  vb_ = CrearVbMail(perfil_);
  const auto fallo = Fallo([&] { Sesion().Escribir(4, int16_t{1}); });
  ASSERT_TRUE(fallo);
  EXPECT_EQ(kErrorCorreoBuzon, fallo->Numero());
  EXPECT_EQ(QString("No se puede crear el buzón de salida «%1»: una parte de la ruta no es un "
                    "directorio")
                .arg(temporal_.filePath("archivo/salida")),
            fallo->Descripcion());
}

TEST_F(ComponenteCorreoTest, BuzonPredeterminadoEnXdgDataHome) {
  const QByteArray antes = qgetenv("XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", temporal_.filePath("datos").toUtf8());
  // Only the sender's host, which would otherwise be asked of the machine's
  // resolver.
  Perfil perfil;
  perfil.Poner("dominio", "equipo.example.org");
  auto vb = CrearVbMail(perfil);
  vb->MAPISess().Escribir(4, int16_t{1});
  vb->MAPIMess().Escribir(31, std::get<int32_t>(vb->MAPISess().Leer(5)));
  vb->MAPIMess().RecipIndex(0);
  vb->MAPIMess().RecipDisplayName("ana@example.org");
  vb->MAPIMess().Action(3);
  qputenv("XDG_DATA_HOME", antes);
  const QStringList nuevos =
      QDir(temporal_.filePath("datos/cartero/salida/new")).entryList(QDir::Files);
  ASSERT_EQ(1, nuevos.size());
  const MensajeLeido m =
      LeerMime(LeerArchivo(temporal_.filePath("datos/cartero/salida/new/") + nuevos[0]));
  ASSERT_EQ(1u, m.De.size());
  EXPECT_TRUE(m.De[0].Direccion.contains(u'@'));
}

TEST_F(ComponenteCorreoTest, PerfilMalFormadoFallaAlIniciarSesionNoAlCrear) {
  perfil_.Poner("transporte", "ftp://x");
  // Building must not throw even with an unusable transport, since this call is outside Fallo. The
  // value is rejected at the sign-on, with the configuration error and not a mail one.
  vb_ = CrearVbMail(perfil_);
  const auto fallo = Fallo([&] { Sesion().Escribir(4, int16_t{1}); });
  ASSERT_TRUE(fallo);
  EXPECT_EQ(kErrorConfiguracion, fallo->Numero());
  EXPECT_EQ(QString("La clave «transporte» del perfil no es un transporte conocido: «ftp://x» "
                    "(se espera maildir:, smtp://, smtps:// o sendmail:)"),
            fallo->Descripcion());
}

// EnviarMensaje driving the real component, as a run of the mailer does.
TEST_F(ComponenteCorreoTest, EnviarMensajeConElComponenteRealDejaElMensajeEnElBuzon) {
  EscribirArchivo(temporal_.filePath("uno.txt"), "uno");
  // The host receives a factory instead of vb_, so the component used for this send is built from
  // perfil_ separately from the fixture's own.
  AnfitrionCorreo anfitrion([this] { return CrearVbMail(perfil_); });
  AvisosGrabados avisos;
  QString mensaje = "Línea 1\n\rLínea 2\n\r";
  // The first argument holds two recipients separated by a semicolon, and the third becomes the
  // copy. The blank entry in the attachment list is skipped without a warning, which is why one
  // attachment is expected below.
  const ResultadoEnvio resultado = EnviarMensaje(
      "ana@example.org; Luis <luis@example.org>", {temporal_.filePath("uno.txt"), " "},
      "eva@example.org", "Asunto", mensaje, anfitrion, avisos);
  EXPECT_TRUE(resultado.Enviado);
  EXPECT_EQ(0, resultado.FallosAvisados);
  EXPECT_TRUE(avisos.Cajas.empty());
  const QStringList nuevos = QDir(salida_ + "/new").entryList(QDir::Files);
  ASSERT_EQ(1, nuevos.size());
  const MensajeLeido m = LeerMime(LeerArchivo(salida_ + "/new/" + nuevos[0]));
  EXPECT_EQ(std::vector<Buzon>({{"", "ana@example.org"}, {"Luis", "luis@example.org"}}), m.Para);
  EXPECT_EQ(std::vector<Buzon>({{"", "eva@example.org"}}), m.Copia);
  // The asterisk is not in the text given above. EnviarMensaje puts it there, since the component
  // by itself passes the note's text through with only its line ends changed.
  EXPECT_EQ(QString("*Línea 1\nLínea 2\n"), m.Nota);
  ASSERT_EQ(1u, m.Adjuntos.size());
  // The attachment is named after the file alone, without its directory.
  EXPECT_EQ(QString("uno.txt"), m.Adjuntos[0].Nombre);
  EXPECT_EQ(QByteArray("uno"), m.Adjuntos[0].Datos);
}

}  // namespace

namespace {

TEST_F(ComponenteCorreoTest, RegistroSoloCuandoElPerfilLoPide) {
  struct Caso {
    const char* nombre;
    const char* registro;  // null: the key is not set
    std::size_t asientos;
  };
  // "SysLog" shows that the value is compared without regard to case. Both a missing key and "no"
  // leave the log unused, even though a log object is supplied.
  const Caso casos[] = {{"sin clave", nullptr, 0}, {"no", "no", 0}, {"syslog", "SysLog", 1}};
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    // Works on a copy so that the key set for one row does not remain in perfil_ for the others.
    Perfil perfil = perfil_;
    if (caso.registro != nullptr) perfil.Poner("registro", caso.registro);
    RegistroGrabado registro;
    vb_ = CrearVbMail(perfil, {}, &registro);
    IniciarSesion();
    Agregar("ana@example.org", 1);
    Mensajes().Escribir(34, int16_t{3});
    EXPECT_EQ(caso.asientos, registro.Asientos.size());
  }
}

TEST_F(ComponenteCorreoTest, RegistroDeUnEnvioYDeUnFallo) {
  perfil_.Poner("registro", "syslog");
  RegistroGrabado registro;
  vb_ = CrearVbMail(perfil_, {}, &registro);
  IniciarSesion();
  Agregar("ana@example.org", 1);
  Agregar("Luis <LUIS@example.org>", 2);
  // Repeats Luis's address in another case and as another type. The log lists each address once,
  // with the spelling that was added first, and mixes main and copy recipients in the order they
  // were added.
  Agregar("luis@example.org", 1);
  Mensajes().Escribir(34, int16_t{3});
  ASSERT_EQ(1u, registro.Asientos.size());
  // Refers to an element of a vector that the second send appends to. Growth can move the
  // elements, so use this reference only before that send.
  const AsientoEnvio& enviado = registro.Asientos[0];
  ASSERT_EQ(1, Nuevos().size());
  const QString archivo = salida_ + "/new/" + Nuevos()[0];
  EXPECT_TRUE(enviado.Enviado);
  EXPECT_EQ(QString("cartero@example.org"), enviado.Remitente);
  EXPECT_EQ(QStringList({"ana@example.org", "LUIS@example.org"}), enviado.Destinatarios);
  EXPECT_EQ(LeerMime(LeerArchivo(archivo)).MessageId, enviado.MessageId);
  // The size counts CR LF line ends, whatever the outbox stores.
  QByteArray crlf = LeerArchivo(archivo);
  // Line ends are first reduced to LF and then expanded. Expanding directly would turn an existing
  // CR LF into CR CR LF and inflate the size.
  crlf.replace("\r\n", "\n").replace("\n", "\r\n");
  EXPECT_EQ(static_cast<std::uint64_t>(crlf.size()), enviado.Tamano);
  // For a delivery to a maildir, the response logged is the full path of the stored file.
  EXPECT_EQ(archivo, enviado.Respuesta);

  // Carries on with the same message after a successful send. No recipient is added again, yet the
  // failure expected is the missing attachment.
  Mensajes().Escribir(7, int32_t{0});
  Mensajes().Escribir(8, QString("falta.pdf"));
  Mensajes().Escribir(9, temporal_.filePath("falta.pdf"));
  EXPECT_TRUE(Fallo([&] { Mensajes().Escribir(34, int16_t{3}); }));
  ASSERT_EQ(2u, registro.Asientos.size());
  const AsientoEnvio& fallido = registro.Asientos[1];
  EXPECT_FALSE(fallido.Enviado);
  EXPECT_EQ(kErrorCorreoAdjunto, fallido.NumeroError);
  EXPECT_EQ(ClaseFallo::Permanente, fallido.Clase);
  EXPECT_EQ("No se puede leer el adjunto «" + temporal_.filePath("falta.pdf") + "»: no existe",
            fallido.Respuesta);
  EXPECT_TRUE(fallido.MessageId.isEmpty()) << "nunca se compuso";
  EXPECT_FALSE(fallido.Tamano);
}

// A send without a session failed because the sign-on did: the log says why.
TEST_F(ComponenteCorreoTest, RegistroSinSesionDaLaCausaDelInicio) {
  EscribirArchivo(temporal_.filePath("archivo"), "x");
  perfil_.Poner("transporte", "maildir:" + temporal_.filePath("archivo/salida"));
  perfil_.Poner("registro", "syslog");
  RegistroGrabado registro;
  vb_ = CrearVbMail(perfil_, {}, &registro);
  // The failed sign-on writes no entry of its own: after this and the failed send, the log holds
  // exactly one.
  EXPECT_TRUE(Fallo([&] { Sesion().Escribir(4, int16_t{1}); }));
  Agregar("ana@example.org", 1);
  EXPECT_TRUE(Fallo([&] { Mensajes().Escribir(34, int16_t{3}); }));
  ASSERT_EQ(1u, registro.Asientos.size());
  // The entry carries the outbox error from the sign-on instead of kErrorCorreoSinSesion, so the
  // component has to remember that failure until the send.
  EXPECT_EQ(kErrorCorreoBuzon, registro.Asientos[0].NumeroError);
  EXPECT_EQ(QString("No se puede crear el buzón de salida «%1»: una parte de la ruta no es un "
                    "directorio")
                .arg(temporal_.filePath("archivo/salida")),
            registro.Asientos[0].Respuesta);
}

}  // namespace
