#include "cliente/cola/cola.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "cliente/configuracion/configuracion_correo.h"
#include "cliente/fallo_correo.h"
#include "cliente/mensaje/lector_guardado.h"
#include "cliente/mensaje/sumidero.h"
#include "common/error.h"
#include "tests/support/archivos_prueba.h"
#include "tests/support/fallo_cliente.h"

namespace {

// In SMTP a line holding a single dot ends the message, so a dot at the start of a line is doubled
// for the wire. The converter must remember between calls whether it stands at a line start: «a\n»
// then «.b\n» gains a dot, «a» then «.b» does not.
TEST(ConversorGuardado, FinesDeLineaYPuntos) {
  struct Caso {
    const char* nombre;
    std::vector<const char*> trozos;  // the input, in pieces
    FinLinea fin;
    bool duplicar;
    QByteArray esperado;
  };
  const Caso casos[] = {
      {"lf a crlf", {"a\nb\n"}, FinLinea::Crlf, false, "a\r\nb\r\n"},
      {"lf se queda", {"a\nb\n"}, FinLinea::Lf, false, "a\nb\n"},
      {"punto al principio", {".a\n"}, FinLinea::Crlf, true, "..a\r\n"},
      {"punto tras un salto", {"a\n.\nb"}, FinLinea::Crlf, true, "a\r\n..\r\nb"},
      {"punto a media linea", {"a.b\n"}, FinLinea::Crlf, true, "a.b\r\n"},
      {"sin duplicar", {".a\n"}, FinLinea::Crlf, false, ".a\r\n"},
      {"salto y punto en trozos distintos", {"a\n", ".b\n"}, FinLinea::Crlf, true, "a\r\n..b\r\n"},
      {"punto en un trozo y no al principio", {"a", ".b"}, FinLinea::Crlf, true, "a.b"},
      {"vacio", {}, FinLinea::Crlf, true, ""},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    // A new converter for each case, because the line state of one would leak into the next. Each
    // call appends to `salida`, so the pieces end up joined.
    ConversorGuardado conversor(caso.fin, caso.duplicar);
    std::vector<char> salida;
    for (const char* trozo : caso.trozos) conversor.Convertir(trozo, salida);
    // With no pieces data() may be null; a null and an empty QByteArray compare equal, so the
    // empty case still holds.
    EXPECT_EQ(caso.esperado, QByteArray(salida.data(), static_cast<qsizetype>(salida.size())));
  }
}

// Larger than one block, so the size and the line state cross blocks.
TEST(LectorGuardado, TamanoYBytesComoElConversor) {
  QTemporaryDir temporal;
  const QString ruta = temporal.filePath("mensaje");
  QByteArray datos;
  // The lines run «.0», «x1», «x2», «.3» and so on past 3 MiB, so about one in three needs its dot
  // doubled, wherever the blocks happen to be cut.
  for (int i = 0; datos.size() < 3 * (1 << 20); ++i)
    datos += (i % 3 == 0 ? "." : "x") + QByteArray::number(i) + "\n";
  EscribirArchivo(ruta, datos);
  ConversorGuardado conversor(FinLinea::Crlf, true);
  std::vector<char> esperado;
  conversor.Convertir(std::string_view(datos.constData(), datos.size()), esperado);

  LectorGuardado lector(Descriptor(::open(ruta.toUtf8().constData(), O_RDONLY)), ruta,
                        FinLinea::Crlf, true);
  // The size announced is that of the converted text, not of the file: the first three lines take
  // 9 bytes on disk and 13 converted, with three CRs and one dot added. It is asked for before
  // copying, and the copy must still start at the first byte.
  EXPECT_EQ(esperado.size(), lector.Tamano());
  SumideroMemoria memoria;
  CopiarMensaje(lector, memoria);
  EXPECT_EQ(QByteArray(esperado.data(), static_cast<qsizetype>(esperado.size())), memoria.Datos);
}

TEST(Sobre, IdaYVuelta) {
  SobreGuardado sobre;
  sobre.Remitente = "ofi@example.org";
  sobre.Destinatarios = {"ana@example.org", "luis@ejemplo.es"};
  sobre.Encolado = 1700000000;
  // The envelope holds one record per line, so a line break inside a failure text would start a
  // false record. CR and LF each become a space, hence the two spaces in the expected text.
  sobre.Intentos = {{1700000000, "El servidor cortó\r\nla conexión"}, {1700000300, ""}};
  const QByteArray texto = EscribirSobre(sobre);
  EXPECT_EQ(QByteArray("remitente ofi@example.org\n"
                       "destinatario ana@example.org\n"
                       "destinatario luis@ejemplo.es\n"
                       "encolado 1700000000\n"
                       "intento 1700000000 El servidor cortó  la conexión\n"
                       "intento 1700000300 \n"),
            texto);
  const auto leido = LeerSobre(texto);
  ASSERT_TRUE(leido);
  // The replaced line breaks do not come back on reading; everything else must be equal to the
  // original.
  sobre.Intentos[0].Fallo = "El servidor cortó  la conexión";
  EXPECT_EQ(sobre, *leido);
}

TEST(Sobre, TextosQueNoSonUnSobre) {
  struct Caso {
    const char* nombre;
    QByteArray texto;
  };
  // The text cut short has all three required keys and lacks only its final newline. It must still
  // be refused: «encolado 1» could be the beginning of «encolado 1700000000», and the reader
  // cannot tell.
  const Caso casos[] = {
      {"vacio", ""},
      {"sin destinatarios", "remitente a@b.c\nencolado 1\n"},
      {"sin encolado", "remitente a@b.c\ndestinatario d@e.f\n"},
      {"sin remitente", "destinatario d@e.f\nencolado 1\n"},
      {"cortado a media linea", "remitente a@b.c\ndestinatario d@e.f\nencolado 1"},
      {"clave desconocida", "remitente a@b.c\ndestinatario d@e.f\nencolado 1\nx y\n"},
      {"momento no numerico", "remitente a@b.c\ndestinatario d@e.f\nencolado ayer\n"},
      {"intento sin momento", "remitente a@b.c\ndestinatario d@e.f\nencolado 1\nintento x\n"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EXPECT_FALSE(LeerSobre(caso.texto));
  }
}

TEST(ProblemaSobre, SoloDireccionesSencillasYPocosDestinatarios) {
  QStringList demasiados;
  for (int i = 0; i <= kMaximoDestinatariosSobre; ++i) demasiados << QString("p%1@x.es").arg(i);
  struct Caso {
    const char* nombre;
    QString remitente;
    QStringList destinatarios;
    QString problema;
  };
  const Caso casos[] = {
      {"bueno", "ofi@example.org", {"ana@example.org", "josé@ejemplo.es"}, ""},
      {"nul en un destinatario",
       "ofi@example.org",
       {QString::fromUtf8("victima@example.com\0X", 21)},
       "El sobre del mensaje no es válido: el destinatario «victima@example.com\\x00X» no es "
       "una sola dirección de caracteres imprimibles"},
      {"dos direcciones en una",
       "ofi@example.org",
       {"a@x.es>\r\nRCPT TO:<b@y.es"},
       "El sobre del mensaje no es válido: el destinatario «a@x.es>\\x0d\\x0aRCPT TO:<b@y.es» no "
       "es una sola dirección de caracteres imprimibles"},
      {"con espacio",
       "ofi@example.org",
       {"ana @x.es"},
       "El sobre del mensaje no es válido: el destinatario «ana @x.es» no es una sola dirección "
       "de caracteres imprimibles"},
      {"sin arroba",
       "ofi",
       {"ana@x.es"},
       "El sobre del mensaje no es válido: el remitente «ofi» no es una sola dirección de "
       "caracteres imprimibles"},
      {"demasiados destinatarios", "ofi@example.org", demasiados,
       "El sobre del mensaje no es válido: tiene 100001 destinatarios (de 1 a 100000)"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    SobreGuardado sobre;
    sobre.Remitente = caso.remitente;
    sobre.Destinatarios = caso.destinatarios;
    EXPECT_EQ(caso.problema, ProblemaSobre(sobre));
  }
}

TEST(ProblemaCarpetaCola, SoloDelUsuarioYCerradaAlResto) {
  struct Caso {
    const char* nombre;
    uid_t dueno;
    mode_t modo;
    QString problema;
  };
  const Caso casos[] = {
      {"propia y 0700", 1000, S_IFDIR | 0700, ""},
      {"abierta a todos", 1000, S_IFDIR | 0777,
       "No se usa la carpeta de la cola de salida «/c»: otros usuarios pueden usarla (permisos "
       "0777) y debe ser solo suya; corríjalo con «chmod 700 /c»"},
      {"legible por el grupo", 1000, S_IFDIR | 0750,
       "No se usa la carpeta de la cola de salida «/c»: otros usuarios pueden usarla (permisos "
       "0750) y debe ser solo suya; corríjalo con «chmod 700 /c»"},
      {"de otro usuario", 1001, S_IFDIR | 0700,
       "No se usa la carpeta de la cola de salida «/c»: pertenece a otro usuario (uid 1001) y "
       "debe ser solo del usuario que envía (uid 1000); corríjalo con «chown ana /c» y «chmod "
       "700 /c»"},
      // lstat gives a link 0777 and whoever made it as owner: neither is
      // what the message says.
      {"enlace simbólico", 1001, S_IFLNK | 0777,
       "No se usa la carpeta de la cola de salida «/c»: es un enlace simbólico y debe ser una "
       "carpeta solo del usuario que envía; corríjalo con «rm /c» y «mkdir -m 700 /c»"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EXPECT_EQ(caso.problema,
              ProblemaCarpetaCola("la cola de salida", "/c", caso.dueno, caso.modo, 1000, "ana"));
  }
}

TEST(ProximoIntento, CincoMinutosQueSeDoblanHastaUnaHora) {
  struct Caso {
    const char* nombre;
    std::vector<std::int64_t> intentos;
    std::int64_t esperado;
  };
  const std::int64_t t = 1000000;
  // The wait is 300 seconds doubled for each further attempt and capped at 3600, counted from the
  // last attempt: three attempts give 300 * 4 = 1200, five would give 4800 and get 3600. Forty
  // check that the doubling does not run away. Attempts earlier than Encolado are ignored, and
  // with none left the answer is 0, which means at once.
  const Caso casos[] = {
      {"sin intentos: ya", {}, 0},
      {"uno: 5 minutos", {t}, t + 300},
      {"dos: 10 minutos tras el ultimo", {t, t + 300}, t + 300 + 600},
      {"tres: 20 minutos", {t, t + 300, t + 900}, t + 900 + 1200},
      {"cinco: 80 minutos no, una hora", {t, t + 1, t + 2, t + 3, t + 4}, t + 4 + 3600},
      {"muchos: una hora", std::vector<std::int64_t>(40, t), t + 3600},
      {"los de antes de volver a la cola no cuentan", {t - 10, t - 5}, 0},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    SobreGuardado sobre;
    sobre.Encolado = t;
    for (const std::int64_t momento : caso.intentos) sobre.Intentos.push_back({momento, "x"});
    EXPECT_EQ(caso.esperado, ProximoIntento(sobre));
  }
}

TEST(LeerDuracion, UnidadesComoLasDePostfix) {
  struct Caso {
    const char* texto;
    std::optional<std::int64_t> esperado;
  };
  // A positive whole number and one unit letter, with nothing between them: «5d» is 5 * 86400 =
  // 432000 seconds. Zero is refused, and so is a number without a unit. «99999d» has the right
  // form but is refused for its size.
  const Caso casos[] = {
      {"90s", 90},           {"30m", 1800},         {"12h", 43200},      {"5d", 432000},
      {"0d", std::nullopt},  {"5", std::nullopt},   {"d", std::nullopt}, {"5w", std::nullopt},
      {"-5d", std::nullopt}, {"5 d", std::nullopt}, {"", std::nullopt},  {"99999d", std::nullopt},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.texto);
    EXPECT_EQ(caso.esperado, LeerDuracion(caso.texto));
  }
}

class ColaSalidaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temporal_.isValid());
    // Neither the folder nor its parents exist yet, so the first Guardar has to create the whole
    // path. The folder for failed messages is a sibling of this one and stays inside the temporary
    // folder too.
    ruta_ = temporal_.filePath("datos/cartero/cola");
  }

  MensajeCompuesto Mensaje(const QByteArray& bytes) {
    MensajeCompuesto m;
    m.Remitente = "ofi@example.org";
    m.Destinatarios = {"ana@example.org"};
    // The bytes are captured by value, because the function is called after Mensaje has returned.
    // It also checks what the queue asks for: LF line ends whenever it stores a message.
    m.Abrir = [bytes](FinLinea fin, bool) {
      EXPECT_EQ(FinLinea::Lf, fin) << "la cola guarda LF";
      return std::make_unique<LectorMensaje>(EsqueletoMensaje{bytes, {}},
                                             std::vector<CuerpoAdjunto>{}, fin, false);
    };
    return m;
  }

  // Each call opens a new reader, so one message can be read in several forms.
  static QByteArray Leer(const MensajeCompuesto& m, FinLinea fin, bool duplicar) {
    SumideroMemoria memoria;
    CopiarMensaje(*m.Abrir(fin, duplicar), memoria);
    return memoria.Datos;
  }

  // The mask drops the file type and keeps the permission bits together with setuid, setgid and
  // sticky. When stat fails the expectation records it and the zeroed structure gives 0.
  static int Modo(const QString& ruta) {
    struct stat estado {};
    EXPECT_EQ(0, ::stat(ruta.toUtf8().constData(), &estado)) << ruta.toStdString();
    return estado.st_mode & 07777;
  }

  QTemporaryDir temporal_;
  QString ruta_;
  std::vector<SucesoCola> sucesos_;
  // Holds a pointer to the fixture, so a queue given this callback must not outlive the test.
  AvisoCola aviso_ = [this](const SucesoCola& s) { sucesos_.push_back(s); };
};

TEST_F(ColaSalidaTest, GuardaLosBytesYElSobreEnCarpetasPrivadas) {
  const ColaSalida cola(ruta_, aviso_);
  EXPECT_TRUE(cola.Listar(ColaSalida::Carpeta::Cola).empty()) << "sin carpeta no hay mensajes";
  const QString id =
      cola.Guardar(ColaSalida::Carpeta::Cola, Mensaje("Subject: x\n\n.hola\n"), "caido", 1000);
  EXPECT_TRUE(IdentificadorValido(id)) << id.toStdString();
  EXPECT_EQ(0700, Modo(ruta_));
  // The parent folders made on the way must be as private as the queue itself.
  EXPECT_EQ(0700, Modo(temporal_.filePath("datos")));
  EXPECT_EQ(0700, Modo(ruta_ + "/" + id));
  EXPECT_EQ(0600, Modo(ruta_ + "/" + id + "/mensaje"));
  EXPECT_EQ(0600, Modo(ruta_ + "/" + id + "/sobre"));
  // The file keeps LF and the single dot; CR LF and the doubled dot are added when it is read for
  // sending.
  EXPECT_EQ(QByteArray("Subject: x\n\n.hola\n"), LeerArchivo(ruta_ + "/" + id + "/mensaje"));
  // QDir::Hidden matters here: unfinished folders have names that start with a dot and would
  // otherwise go unseen.
  EXPECT_EQ(QStringList{id},
            QDir(ruta_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
      << "no queda nada a medio escribir";

  const auto entradas = cola.Listar(ColaSalida::Carpeta::Cola);
  ASSERT_EQ(1u, entradas.size());
  EXPECT_EQ(id, entradas[0].Id);
  ASSERT_TRUE(entradas[0].Sobre);
  EXPECT_EQ(QString("ofi@example.org"), entradas[0].Sobre->Remitente);
  EXPECT_EQ(1000, entradas[0].Sobre->Encolado);
  // The failure given to Guardar becomes the first attempt, with the entry time as its moment.
  EXPECT_EQ((std::vector<IntentoEntrega>{{1000, "caido"}}), entradas[0].Sobre->Intentos);
  ASSERT_EQ(1u, sucesos_.size());
  EXPECT_EQ(SucesoCola::Tipo::Encolado, sucesos_[0].Que);
  EXPECT_EQ(QString("caido"), sucesos_[0].Descripcion);

  auto reclamo = cola.Reclamar(ColaSalida::Carpeta::Cola, id);
  ASSERT_TRUE(reclamo);
  const MensajeCompuesto guardado = reclamo->Mensaje();
  EXPECT_EQ(QStringList{"ana@example.org"}, guardado.Destinatarios);
  // The same stored file serves both kinds of transport: dots doubled and CR LF here, the stored
  // bytes unchanged below.
  EXPECT_EQ(QByteArray("Subject: x\r\n\r\n..hola\r\n"), Leer(guardado, FinLinea::Crlf, true));
  EXPECT_EQ(QByteArray("Subject: x\n\n.hola\n"), Leer(guardado, FinLinea::Lf, false));
}

TEST_F(ColaSalidaTest, UnReclamoExcluyeAOtroYSeSueltaAlAcabar) {
  const ColaSalida cola(ruta_);
  const QString id = cola.Guardar(ColaSalida::Carpeta::Cola, Mensaje("x\n"), "f", 1);
  {
    auto primero = cola.Reclamar(ColaSalida::Carpeta::Cola, id);
    ASSERT_TRUE(primero);
    // The second claim fails even within one process and does not wait. Existe needs no claim, so
    // it still finds the message.
    EXPECT_FALSE(cola.Reclamar(ColaSalida::Carpeta::Cola, id));
    EXPECT_TRUE(cola.Existe(ColaSalida::Carpeta::Cola, id));
  }
  // The block above destroyed the first claim, and that alone releases the message.
  EXPECT_TRUE(cola.Reclamar(ColaSalida::Carpeta::Cola, id));
  // «../cola» leads back to the queue folder, which exists, so looking for the path on disk would
  // not be enough to refuse it. The identifier itself has to be checked before it becomes part of
  // a path.
  for (const char* ajeno : {"../cola", "", "20260101-000000-ABCDEF", "x/../../y"}) {
    SCOPED_TRACE(ajeno);
    EXPECT_FALSE(cola.Reclamar(ColaSalida::Carpeta::Cola, ajeno));
    EXPECT_FALSE(cola.Existe(ColaSalida::Carpeta::Cola, ajeno));
  }
}

// A claim taken on a message that another process delivered meanwhile must
// not deliver it again.
TEST_F(ColaSalidaTest, ReclamoDeUnMensajeYaEntregadoNoSeConsigue) {
  const ColaSalida cola(ruta_);
  const QString id = cola.Guardar(ColaSalida::Carpeta::Cola, Mensaje("x\n"), "f", 1);
  // Taken before the delivery, so it plays the part of another process's list that is already out
  // of date.
  const auto listado = cola.Listar(ColaSalida::Carpeta::Cola);
  // The claim is a temporary that lives until the end of the statement, so the message is
  // delivered and the claim released before the next Reclamar.
  cola.Reclamar(ColaSalida::Carpeta::Cola, id)->Entregado();
  EXPECT_FALSE(cola.Reclamar(ColaSalida::Carpeta::Cola, listado[0].Id));
  EXPECT_TRUE(cola.Listar(ColaSalida::Carpeta::Cola).empty());
  EXPECT_TRUE(
      QDir(ruta_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

TEST_F(ColaSalidaTest, HistorialFallidosYVuelta) {
  const ColaSalida cola(ruta_, aviso_);
  const QString id = cola.Guardar(ColaSalida::Carpeta::Cola, Mensaje("x\n"), "uno", 100);
  // Each step claims the message anew and lets go at the semicolon; a claim kept in a variable
  // would make the following one fail.
  cola.Reclamar(ColaSalida::Carpeta::Cola, id)->AnotarFallo("dos", 400);
  cola.Reclamar(ColaSalida::Carpeta::Cola, id)->PasarAFallidos("tres", 900, false);
  EXPECT_EQ(temporal_.filePath("datos/cartero/fallidos"), cola.Ruta(ColaSalida::Carpeta::Fallidos));
  EXPECT_TRUE(cola.Listar(ColaSalida::Carpeta::Cola).empty());
  auto fallidos = cola.Listar(ColaSalida::Carpeta::Fallidos);
  ASSERT_EQ(1u, fallidos.size());
  EXPECT_EQ((std::vector<IntentoEntrega>{{100, "uno"}, {400, "dos"}, {900, "tres"}}),
            fallidos[0].Sobre->Intentos);
  EXPECT_EQ(0700, Modo(cola.Ruta(ColaSalida::Carpeta::Fallidos)));

  // The claim is taken in Fallidos, where the message now is. Devolver sets Encolado to 5000,
  // later than the attempts at 100, 400 and 900, so they stay in the history but no longer delay
  // the next attempt.
  cola.Reclamar(ColaSalida::Carpeta::Fallidos, id)->Devolver(5000);
  const auto vuelta = cola.Listar(ColaSalida::Carpeta::Cola);
  ASSERT_EQ(1u, vuelta.size());
  EXPECT_EQ(5000, vuelta[0].Sobre->Encolado);
  EXPECT_EQ(0, ProximoIntento(*vuelta[0].Sobre)) << "de vuelta, se intenta ya";
  EXPECT_EQ(3u, vuelta[0].Sobre->Intentos.size()) << "el historial se conserva";

  cola.Reclamar(ColaSalida::Carpeta::Cola, id)->Borrar();
  EXPECT_TRUE(cola.Listar(ColaSalida::Carpeta::Cola).empty());
  std::vector<SucesoCola::Tipo> tipos;
  for (const SucesoCola& s : sucesos_) tipos.push_back(s.Que);
  // One event for each operation, in the order they were made; listing and claiming add none.
  EXPECT_EQ((std::vector<SucesoCola::Tipo>{SucesoCola::Tipo::Encolado, SucesoCola::Tipo::Reintento,
                                           SucesoCola::Tipo::Fallido, SucesoCola::Tipo::Devuelto,
                                           SucesoCola::Tipo::Borrado}),
            tipos);
}

// What a killed process leaves: a message half-written and a removal cut
// short. Neither is listed, and Limpiar removes both.
TEST_F(ColaSalidaTest, LimpiarQuitaLoQueDejoUnProcesoMuerto) {
  const ColaSalida cola(ruta_);
  const QString id = cola.Guardar(ColaSalida::Carpeta::Cola, Mensaje("x\n"), "f", 1);
  QDir(ruta_).mkpath(".nuevo-20260101-000000-aaaaaa");
  EscribirArchivo(ruta_ + "/.nuevo-20260101-000000-aaaaaa/mensaje", "a medias");
  QDir(ruta_).mkpath(".borrado-20260101-000000-bbbbbb");
  // A folder just made and not yet locked may belong to a live writer; one
  // an hour old was left by a killed one.
  QDir(ruta_).mkpath(".creando-20260101-000000-cccccc");
  QDir(ruta_).mkpath(".creando-20260101-000000-dddddd");
  // Ages set, not waited for: the clock is handed to Limpiar.
  constexpr std::int64_t kAhora = 1800000000;
  for (const auto& [nombre, momento] :
       {std::pair{".creando-20260101-000000-cccccc", kAhora - 3599},
        std::pair{".creando-20260101-000000-dddddd", kAhora - 3600}}) {
    const timespec momentos[2] = {{momento, 0}, {momento, 0}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, (ruta_ + "/" + nombre).toUtf8().constData(), momentos, 0));
  }
  ASSERT_EQ(1u, cola.Listar(ColaSalida::Carpeta::Cola).size());
  cola.Limpiar(kAhora);
  EXPECT_EQ(
      (QStringList{".creando-20260101-000000-cccccc", id}),
      QDir(ruta_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name));
}

TEST_F(ColaSalidaTest, MensajeQueNoSePuedeComponerNoDejaNada) {
  const ColaSalida cola(ruta_);
  MensajeCompuesto m = Mensaje("x");
  // Fails at the moment the queue opens the message to copy it. The same cause must reach the
  // caller, not a queue failure in its place.
  m.Abrir = [](FinLinea, bool) -> std::unique_ptr<LectorMensaje> {
    throw FalloCorreo(CausaFallo::Adjunto, "adjunto ilegible");
  };
  const auto fallo = FalloDelCliente([&] { cola.Guardar(ColaSalida::Carpeta::Cola, m, "f", 1); });
  ASSERT_TRUE(fallo);
  EXPECT_EQ(CausaFallo::Adjunto, fallo->Causa());
  // Holds for an empty queue folder and also for one that was never made.
  EXPECT_TRUE(
      QDir(ruta_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

// Two messages of the same second come out in the order they were kept,
// not by their random identifiers.
TEST_F(ColaSalidaTest, ListarPorMomentoDeEntradaYLuegoPorId) {
  const ColaSalida cola(ruta_);
  std::vector<QString> ids;
  for (const std::int64_t momento : {300, 100, 200, 100}) {
    ids.push_back(cola.Guardar(ColaSalida::Carpeta::Cola, Mensaje("x\n"), "f", momento));
  }
  // ids[1] and ids[3] share the moment 100, and their random part decides which sorts first, so
  // min and max work out the tie. The messages of 200 and 300 follow, although 300 was stored
  // first.
  std::vector<QString> esperado = {std::min(ids[1], ids[3]), std::max(ids[1], ids[3]), ids[2],
                                   ids[0]};
  std::vector<QString> listado;
  for (const auto& e : cola.Listar(ColaSalida::Carpeta::Cola)) listado.push_back(e.Id);
  EXPECT_EQ(esperado, listado);
}

TEST_F(ColaSalidaTest, SinFalloSeGuardaParaIntentarloYa) {
  const ColaSalida cola(ruta_, aviso_);
  // The identifier stands on a continuation line, as mail headers allow, and must come out without
  // its angle brackets. The empty failure means that no attempt is recorded, so the message is due
  // at once.
  const QString id = cola.Guardar(ColaSalida::Carpeta::Cola,
                                  Mensaje("Message-ID:\n <1.2@example.org>\nSubject: x\n\nhola\n"),
                                  QString(), 500);
  const auto entradas = cola.Listar(ColaSalida::Carpeta::Cola);
  ASSERT_EQ(1u, entradas.size());
  EXPECT_TRUE(entradas[0].Sobre->Intentos.empty());
  EXPECT_EQ(0, ProximoIntento(*entradas[0].Sobre));
  ASSERT_EQ(1u, sucesos_.size());
  EXPECT_EQ(QString("1.2@example.org"), sucesos_[0].MessageId) << "plegado en dos líneas";
  // The server's answer is passed on in the delivery event, together with the same Message-ID as
  // when it was queued.
  cola.Reclamar(ColaSalida::Carpeta::Cola, id)->Entregado("250 2.0.0 queued as 4F1D2");
  ASSERT_EQ(2u, sucesos_.size());
  EXPECT_EQ(QString("1.2@example.org"), sucesos_[1].MessageId);
  EXPECT_EQ(QString("250 2.0.0 queued as 4F1D2"), sucesos_[1].Respuesta);
}

// A history that cannot be written leaves the message as it was, with no
// stray new envelope; one left by a killed run goes when it is next claimed.
TEST_F(ColaSalidaTest, HistorialQueNoSePuedeEscribirDejaElMensajeComoEstaba) {
  const ColaSalida cola(ruta_);
  const QString id = cola.Guardar(ColaSalida::Carpeta::Cola, Mensaje("x\n"), "uno", 100);
  const QString carpeta = ruta_ + "/" + id;
  const QByteArray sobre = LeerArchivo(carpeta + "/sobre");
  {
    auto reclamo = cola.Reclamar(ColaSalida::Carpeta::Cola, id);
    ASSERT_TRUE(reclamo);
    // The new envelope's name taken by a folder: its write fails.
    ASSERT_TRUE(QDir(carpeta).mkdir("sobre.nuevo"));
    // A folder in the way makes the write fail even for root, which removing permissions would
    // not. The old envelope must stay byte for byte the same.
    EXPECT_TRUE(FalloDelCliente([&] { reclamo->AnotarFallo("dos", 400); }));
    EXPECT_EQ(sobre, LeerArchivo(carpeta + "/sobre"));
    // Removed so that the next part can create a plain file with the same name.
    ASSERT_TRUE(QDir(carpeta).rmdir("sobre.nuevo"));
  }
  // Stands for an envelope half-written by a killed run. Claiming the message must delete it and
  // still find the message usable, which the empty Problema shows.
  EscribirArchivo(carpeta + "/sobre.nuevo", "a medias");
  auto reclamo = cola.Reclamar(ColaSalida::Carpeta::Cola, id);
  ASSERT_TRUE(reclamo);
  EXPECT_FALSE(QFileInfo::exists(carpeta + "/sobre.nuevo"));
  EXPECT_EQ(QString(), reclamo->Problema());
}

TEST_F(ColaSalidaTest, CarpetasYArchivosAjenosNoSeUsan) {
  const ColaSalida cola(ruta_);
  const QString id = cola.Guardar(ColaSalida::Carpeta::Cola, Mensaje("x\n"), "uno", 100);
  EXPECT_NO_THROW(cola.Comprobar());
  // chmod is not subject to the umask, so the mode is exactly the 0666 that the message quotes.
  // The claim is still granted; it is Problema that tells the caller not to send.
  ASSERT_EQ(0, ::chmod((ruta_ + "/" + id + "/sobre").toUtf8().constData(), 0666));
  EXPECT_EQ(QString("El archivo «sobre» del mensaje no es un archivo propio que solo su usuario "
                    "pueda cambiar (uid %1, permisos 0666): no se envía")
                .arg(::geteuid()),
            cola.Reclamar(ColaSalida::Carpeta::Cola, id)->Problema());
  // Comprobar passed above, so the failure below comes from this change alone.
  ASSERT_EQ(0, ::chmod(ruta_.toUtf8().constData(), 0777));
  const auto fallo = FalloDelCliente([&] { cola.Comprobar(); });
  ASSERT_TRUE(fallo);
  EXPECT_EQ(TipoFallo::Configuracion, fallo->Tipo());
  EXPECT_TRUE(fallo->Descripcion().endsWith("corríjalo con «chmod 700 " + ruta_ + "»"))
      << fallo->Descripcion().toStdString();
}

TEST_F(ColaSalidaTest, CarpetaQueNoSePuedeCrear) {
  // A plain file in the middle of the path makes creating the folder fail for every user, root
  // included.
  EscribirArchivo(temporal_.filePath("archivo"), "no soy una carpeta");
  const ColaSalida cola(temporal_.filePath("archivo/cola"));
  const auto fallo =
      FalloDelCliente([&] { cola.Guardar(ColaSalida::Carpeta::Cola, Mensaje("x"), "f", 1); });
  ASSERT_TRUE(fallo);
  EXPECT_EQ(CausaFallo::Cola, fallo->Causa());
  EXPECT_EQ(QString("No se puede crear la cola de salida «%1»: una parte de la ruta no es un "
                    "directorio")
                .arg(temporal_.filePath("archivo/cola")),
            fallo->Descripcion());
  // Trying again would meet the same file, so the failure must not count as temporary.
  EXPECT_EQ(ClaseFallo::Permanente, fallo->Clase());
}

}  // namespace
