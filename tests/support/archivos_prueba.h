#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <ostream>

// Small file helpers for tests that work on real files.

inline void EscribirArchivo(const QString& ruta, const QByteArray& datos) {
  QFile archivo(ruta);
  ASSERT_TRUE(archivo.open(QIODevice::WriteOnly)) << ruta.toStdString();
  archivo.write(datos);
}

// The mode of a file only its owner may touch, as a profile or an address
// book must be.
inline constexpr mode_t kModoPrivado = 0600;

// Writes `datos` to `ruta` and gives it exactly `modo`, whatever the umask
// of the process running the test: the program rightly refuses a profile
// that others may write, so a test's file must not take its mode from the
// machine.
inline void EscribirArchivoConModo(const QString& ruta, const QByteArray& datos, mode_t modo) {
  EscribirArchivo(ruta, datos);
  ASSERT_EQ(0, ::chmod(QFile::encodeName(ruta).constData(), modo)) << ruta.toStdString();
}

// The file's bytes, or "(no existe)" when it cannot be read, so that a missing
// file never passes for an empty one.
inline QByteArray LeerArchivo(const QString& ruta) {
  QFile archivo(ruta);
  return archivo.open(QIODevice::ReadOnly) ? archivo.readAll() : QByteArray("(no existe)");
}

// Readable QString values in gtest's failure messages.
inline void PrintTo(const QString& texto, std::ostream* salida) {
  *salida << '"' << texto.toStdString() << '"';
}
