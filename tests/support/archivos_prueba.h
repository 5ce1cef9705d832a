#pragma once

#include <gtest/gtest.h>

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
