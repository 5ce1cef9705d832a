#pragma once

#include <QByteArray>
#include <QString>
#include <map>
#include <memory>

#include "common/disco.h"

// An in-memory file system: the contents of each path, read and written in
// place. Reads hand out at most `TrozoLectura` bytes at a time so that the
// readers' buffer boundaries are exercised.
class DiscoMemoria : public Disco {
 public:
  std::map<QString, QByteArray> Archivos;
  qsizetype TrozoLectura = 7;

  std::unique_ptr<FlujoLectura> AbrirLectura(const QString& ruta) override;
  std::unique_ptr<FlujoEscritura> AbrirEscritura(const QString& ruta, bool anexar) override;
  QString Identidad(const QString& ruta) override { return ruta; }
};
