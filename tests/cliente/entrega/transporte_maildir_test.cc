/*
 * Checks that a delivery to a Maildir clears stale files out of tmp/ and leaves its own message in
 * new/. The test fills tmp/ with entries of several ages, delivers one message through
 * TransporteMaildir and looks at what is left.
 */
#include "cliente/entrega/transporte_maildir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <ctime>

#include "tests/support/archivos_prueba.h"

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

// Sets both the access and the modification time `horas` hours back.
void Envejecer(const QString& ruta, int horas) {
  const timespec hace{std::time(nullptr) - horas * 3600, 0};
  const timespec tiempos[2] = {hace, hace};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, QFile::encodeName(ruta).constData(), tiempos, 0));
}

// Interrupted deliveries of earlier runs (a crash, a power cut) used to stay
// in tmp/ for ever.
TEST(TransporteMaildir, CadaEntregaBorraLosTemporalesDeMasDe36Horas) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString buzon = dir.filePath("buzon");
  TransporteMaildir transporte(buzon);
  // Comes before the loop because the entries go into buzon/tmp, a directory this test does not
  // create itself.
  transporte.IniciarSesion();
  struct Caso {
    const char* nombre;
    int horas;
    bool carpeta;
    bool queda;
  };
  // 37 and 35 hours lie on either side of the 36-hour limit. The 40-hour directory is past it and
  // still stays: only files are removed.
  const Caso casos[] = {
      {"de hace 37 horas", 37, false, false},
      {"de hace 35 horas", 35, false, true},
      {"recien escrito", 0, false, true},
      {"carpeta vieja", 40, true, true},
  };
  for (const Caso& caso : casos) {
    const QString ruta = buzon + "/tmp/" + caso.nombre;
    if (caso.carpeta) {
      ASSERT_TRUE(QDir().mkdir(ruta));
    } else {
      EscribirArchivo(ruta, "a medias");
    }
    // Must come after the entry is made, since creating or writing it sets its times to now.
    Envejecer(ruta, caso.horas);
  }
  transporte.Entregar(Mensaje("Subject: x\n\nhola\n"));
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EXPECT_EQ(caso.queda, QFileInfo::exists(buzon + "/tmp/" + caso.nombre));
  }
  EXPECT_EQ(1, QDir(buzon + "/new").entryList(QDir::Files).size());
}

}  // namespace
