#pragma once

#include <QByteArray>
#include <QString>
#include <map>
#include <memory>

#include "common/disco.h"

// An in-memory file system: the contents of each path, read and written in
// place. Reads hand out at most `TrozoLectura` bytes at a time so that the
// readers' buffer boundaries are exercised.
//
// Faults are injected, not waited for: the disk fills up once `EspacioLibre`
// bytes have been written (the part that fits is written, then the write
// fails with 61), and with `FallarReemplazo` a temporary cannot be put in the
// place of its path (57).
class DiscoMemoria : public Disco {
 public:
  std::map<QString, QByteArray> Archivos;
  qsizetype TrozoLectura = 7;
  qsizetype EspacioLibre = -1;  // bytes that can still be written, all files together; -1: no end
  bool FallarReemplazo = false;
  int TemporalesVivos = 0;  // temporaries made and not yet published or destroyed

  std::unique_ptr<FlujoLectura> AbrirLectura(const QString& ruta) override;
  std::unique_ptr<FlujoEscritura> AbrirEscritura(const QString& ruta, bool anexar) override;
  std::unique_ptr<ArchivoTemporal> CrearTemporal(const QString& ruta) override;
  QString Identidad(const QString& ruta) override { return ruta; }
  bool Borrar(const QString& ruta) override { return Archivos.erase(ruta) > 0; }
  void SincronizarCarpeta(const QString&) override {}

  // Appends what fits of `datos` to `destino`; a disk that fills up fails
  // the write, naming `ruta`.
  void Escribir(QByteArray& destino, const QString& ruta, const char* datos, qsizetype cuantos);
};
