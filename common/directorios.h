#pragma once

#include <QByteArray>
#include <QString>

// A path as the file system wants it (UTF-8 bytes).
QByteArray RutaLocal(const QString& ruta);

// mkdir -p with mode 0700 for what it creates. Returns 0, or the errno of the
// first failure (ENOTDIR when `ruta` exists and is not a directory).
int CrearDirectorios(const QByteArray& ruta);

// Makes the entries of directory `ruta` (names created, renamed or removed)
// durable. Returns 0 or an errno value.
int SincronizarDirectorio(const QByteArray& ruta);
