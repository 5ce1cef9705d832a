#pragma once

#include <QString>

// What a check says of a folder that something will be written into (the
// Maildir outbox, the queue), without creating or writing anything.

// The nearest folder of `ruta` that exists: where a missing one would be
// created.
QString CarpetaExistente(QString ruta);

// Whether this process may create files in `carpeta`; errno says why not.
bool SePuedeEscribir(const QString& carpeta);

// ", 12,3 GiB libres" or ", 850 MiB libres" for the file system of `carpeta`:
// enough to tell a full disk from a roomy one. Empty when the file system
// does not say.
QString EspacioLibre(const QString& carpeta);
