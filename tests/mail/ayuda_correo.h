#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Small file helpers for the mail component's tests.

inline void EscribirArchivo(const QString& ruta, const QByteArray& datos) {
  QFile archivo(ruta);
  if (archivo.open(QIODevice::WriteOnly)) archivo.write(datos);
}

inline QByteArray LeerArchivo(const QString& ruta) {
  QFile archivo(ruta);
  return archivo.open(QIODevice::ReadOnly) ? archivo.readAll() : QByteArray();
}

#include <ostream>

// Readable QString values in gtest's failure messages.
inline void PrintTo(const QString& texto, std::ostream* salida) {
  *salida << '"' << texto.toStdString() << '"';
}
