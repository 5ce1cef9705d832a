#include "cliente/entrega/transporte_maildir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>

#include "tests/support/archivos_prueba.h"
#include "tests/support/fallo_cliente.h"
#include "tests/support/sistema_archivos_fallos.h"

namespace {

MensajeCompuesto Mensaje(const QByteArray& bytes) {
  MensajeCompuesto mensaje;
  mensaje.Remitente = "ana@example.org";
  mensaje.Destinatarios = {"luis@example.org"};
  // Each call builds a new reader over the captured copy of the bytes, so the message can be
  // opened more than once and does not depend on the caller's array.
  mensaje.Abrir = [bytes](FinLinea fin, bool duplicarPuntos) {
    return std::make_unique<LectorMensaje>(EsqueletoMensaje{bytes, {}},
                                           std::vector<CuerpoAdjunto>{}, fin, duplicarPuntos);
  };
  return mensaje;
}

// The transports' clock in these tests: ages are set, never waited for.
constexpr std::int64_t kAhora = 1800000000;

// Sets both the access and the modification time `horas` hours before
// kAhora.
void Envejecer(const QString& ruta, int horas) {
  const timespec hace{kAhora - horas * 3600, 0};
  const timespec tiempos[2] = {hace, hace};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, QFile::encodeName(ruta).constData(), tiempos, 0));
}

// Interrupted deliveries of earlier runs (a crash, a power cut) used to stay
// in tmp/ for ever.
TEST(TransporteMaildir, CadaEntregaBorraLosTemporalesDeMasDe36Horas) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString buzon = dir.filePath("buzon");
  const RelojFijo reloj(kAhora);
  TransporteMaildir transporte(buzon, SistemaArchivosReal(), reloj);
  transporte.IniciarSesion();
  struct Caso {
    const char* nombre;
    int horas;
    bool carpeta;
    bool queda;
  };
  const Caso casos[] = {
      {"de hace 37 horas", 37, false, false},      {"de hace 35 horas", 35, false, true},
      {"justo de hace 36 horas", 36, false, true}, {"recien escrito", 0, false, true},
      {"carpeta vieja", 40, true, true},
  };
  for (const Caso& caso : casos) {
    const QString ruta = buzon + "/tmp/" + caso.nombre;
    if (caso.carpeta) {
      ASSERT_TRUE(QDir().mkdir(ruta));
    } else {
      EscribirArchivo(ruta, "a medias");
    }
    Envejecer(ruta, caso.horas);
  }
  transporte.Entregar(Mensaje("Subject: x\n\nhola\n"));
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EXPECT_EQ(caso.queda, QFileInfo::exists(buzon + "/tmp/" + caso.nombre));
  }
  EXPECT_EQ(1, QDir(buzon + "/new").entryList(QDir::Files).size());
}

// The file's name is the clock's time, the process and a counter, then the
// host: unique without asking the disk.
TEST(TransporteMaildir, ElNombreVieneDelReloj) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString buzon = dir.filePath("buzon");
  const RelojFijo reloj(kAhora, 42);
  TransporteMaildir transporte(buzon, SistemaArchivosReal(), reloj);
  transporte.IniciarSesion();
  transporte.Entregar(Mensaje("Subject: x\n\nhola\n"));
  transporte.Entregar(Mensaje("Subject: y\n\nhola\n"));
  const QStringList nuevos = QDir(buzon + "/new").entryList(QDir::Files, QDir::Name);
  ASSERT_EQ(2, nuevos.size());
  const QString prefijo = QString("1800000000.M42P%1Q").arg(::getpid());
  EXPECT_TRUE(nuevos[0].startsWith(prefijo + "1.")) << nuevos[0].toStdString();
  EXPECT_TRUE(nuevos[1].startsWith(prefijo + "2.")) << nuevos[1].toStdString();
}

// Each step of a delivery against each fault: nothing in new/ (so nothing
// delivered, and nothing delivered twice when the caller keeps it for
// later), nothing left in tmp/, and the failure said with its reason;
// temporary where a later try may succeed.
TEST(TransporteMaildir, UnaEntregaQueFallaNoDejaNada) {
  using Operacion = SistemaArchivosConFallos::Operacion;
  struct Caso {
    const char* nombre;
    SistemaArchivosConFallos::Fallo fallo;
    const char* razon;
    ClaseFallo clase;
  };
  const Caso casos[] = {
      {"disco lleno en la primera escritura",
       {Operacion::Escribir, ENOSPC},
       "no queda espacio en el disco",
       ClaseFallo::Temporal},
      {"disco lleno a media copia",
       {Operacion::Escribir, ENOSPC, 2},
       "no queda espacio en el disco",
       ClaseFallo::Temporal},
      {"cuota agotada",
       {Operacion::Escribir, EDQUOT},
       "se ha agotado la cuota de disco",
       ClaseFallo::Temporal},
      {"E/S al sincronizar el archivo",
       {Operacion::SincronizarArchivo, EIO},
       "error de E/S en el dispositivo",
       ClaseFallo::Permanente},
      {"E/S al cerrar",
       {Operacion::Cerrar, EIO},
       "error de E/S en el dispositivo",
       ClaseFallo::Permanente},
      {"enlace imposible",
       {Operacion::Enlazar, EIO},
       "error de E/S en el dispositivo",
       ClaseFallo::Permanente},
      {"E/S al sincronizar new",
       {Operacion::SincronizarCarpeta, EIO},
       "error de E/S en el dispositivo",
       ClaseFallo::Temporal},
  };
  // Longer than two blocks of the copy (CopiarMensaje), so it takes three
  // writes.
  const QByteArray cuerpo = "Subject: x\n\n" + QByteArray(3000000, 'a') + "\n";
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString buzon = dir.filePath("buzon");
    SistemaArchivosConFallos sistema;
    sistema.Fallos = {caso.fallo};
    TransporteMaildir transporte(buzon, sistema);
    transporte.IniciarSesion();
    const auto fallo = FalloDelCliente([&] { transporte.Entregar(Mensaje(cuerpo)); });
    ASSERT_TRUE(fallo);
    EXPECT_EQ(CausaFallo::Buzon, fallo->Causa());
    EXPECT_EQ(QString("No se puede escribir en el buzón de salida «%1»: %2").arg(buzon, caso.razon),
              fallo->Descripcion());
    EXPECT_EQ(caso.clase, fallo->Clase());
    EXPECT_TRUE(QDir(buzon + "/new").isEmpty());
    EXPECT_TRUE(QDir(buzon + "/tmp").isEmpty());
    EXPECT_EQ(QString(), transporte.Constancia());
  }
}

}  // namespace
