/*
 * Keeps files as byte arrays in a map and hands out streams over them. A reader works on the
 * contents as they were when it was opened, a writer changes the map entry directly, and a
 * temporary collects bytes of its own until it is published under a path. Writers and temporaries
 * both append through `DiscoMemoria::Escribir`, so they draw on the same free space and fail alike
 * when it runs out.
 */
#include "tests/support/disco_memoria.h"

#include <algorithm>
#include <cstring>

#include "common/error.h"

namespace {

class LecturaMemoria : public FlujoLectura {
 public:
  LecturaMemoria(QByteArray datos, qsizetype trozo) : datos_(std::move(datos)), trozo_(trozo) {}
  qsizetype Leer(char* destino, qsizetype maximo) override {
    // With 10 bytes stored, chunks of 7 and a large `maximo`, successive calls return 7, 3 and
    // then 0, which marks the end.
    const qsizetype cuantos = std::min({maximo, trozo_, datos_.size() - posicion_});
    std::memcpy(destino, datos_.constData() + posicion_, static_cast<size_t>(cuantos));
    posicion_ += cuantos;
    return cuantos;
  }
  qsizetype LeerDesde(qint64 desde, char* destino, qsizetype maximo) override {
    // Past the end the remaining size would be negative, so this returns early; exactly at the end
    // the minimum below gives 0. The sequential position is not moved by this method.
    if (desde > datos_.size()) return 0;
    const qsizetype cuantos = std::min({maximo, trozo_, datos_.size() - desde});
    std::memcpy(destino, datos_.constData() + desde, static_cast<size_t>(cuantos));
    return cuantos;
  }

 private:
  QByteArray datos_;
  qsizetype trozo_;
  qsizetype posicion_ = 0;
};

class EscrituraMemoria : public FlujoEscritura {
 public:
  // Looking up the path creates an empty file if there was none. The reference survives insertions
  // of other paths, as `std::map` guarantees, but not the removal of this one. `ruta_` must stay
  // declared before `destino_`, whose initialiser uses it.
  EscrituraMemoria(DiscoMemoria& disco, QString ruta)
      : disco_(disco), ruta_(std::move(ruta)), destino_(disco.Archivos[ruta_]) {}
  void Escribir(const char* datos, qsizetype cuantos) override {
    disco_.Escribir(destino_, ruta_, datos, cuantos);
  }
  void Sincronizar() override {}
  qint64 Tamano() override { return destino_.size(); }
  void Truncar(qint64 tamano) override { destino_.truncate(static_cast<qsizetype>(tamano)); }
  void Cerrar() override {}

 private:
  DiscoMemoria& disco_;
  QString ruta_;
  QByteArray& destino_;
};

class TemporalMemoria : public ArchivoTemporal {
 public:
  TemporalMemoria(DiscoMemoria& disco, QString ruta) : disco_(disco), ruta_(std::move(ruta)) {
    ++disco_.TemporalesVivos;
  }
  ~TemporalMemoria() override {
    // A published temporary has already been counted off, so the flag keeps it from being
    // subtracted twice.
    if (vivo_) --disco_.TemporalesVivos;
  }
  TemporalMemoria(const TemporalMemoria&) = delete;
  TemporalMemoria& operator=(const TemporalMemoria&) = delete;

  void Escribir(const char* datos, qsizetype cuantos) override {
    disco_.Escribir(contenido_, ruta_, datos, cuantos);
  }
  qsizetype Leer(char* destino, qsizetype maximo) override {
    // Reading has its own position, so it starts at the first byte written and can go on after
    // further appends.
    const qsizetype cuantos = std::min({maximo, disco_.TrozoLectura, contenido_.size() - leido_});
    std::memcpy(destino, contenido_.constData() + leido_, static_cast<size_t>(cuantos));
    leido_ += cuantos;
    return cuantos;
  }
  void Sincronizar() override {}
  void Publicar(const QString& ruta) override {
    // Counted off before the injected failure, so a failed replacement also leaves no live
    // temporary, and the target path keeps its former contents.
    vivo_ = false;
    --disco_.TemporalesVivos;
    if (disco_.FallarReemplazo) {
      throw ErrorEjecucion(
          kErrorEntradaSalida,
          QStringLiteral("No se puede reemplazar «%1»: error de E/S en el dispositivo").arg(ruta));
    }
    disco_.Archivos[ruta] = contenido_;
  }

 private:
  DiscoMemoria& disco_;
  QString ruta_;
  QByteArray contenido_;
  qsizetype leido_ = 0;
  bool vivo_ = true;
};

}  // namespace

std::unique_ptr<FlujoLectura> DiscoMemoria::AbrirLectura(const QString& ruta) {
  const auto encontrado = Archivos.find(ruta);
  if (encontrado == Archivos.end()) {
    throw ErrorEjecucion(
        kErrorArchivoNoEncontrado,
        QStringLiteral("No se puede abrir para lectura «%1»: no existe").arg(ruta));
  }
  return std::make_unique<LecturaMemoria>(encontrado->second, TrozoLectura);
}

std::unique_ptr<FlujoEscritura> DiscoMemoria::AbrirEscritura(const QString& ruta, bool anexar) {
  // When appending, the existing bytes stay and new ones go after them.
  if (!anexar) Archivos[ruta].clear();
  return std::make_unique<EscrituraMemoria>(*this, ruta);
}

std::unique_ptr<ArchivoTemporal> DiscoMemoria::CrearTemporal(const QString& ruta) {
  return std::make_unique<TemporalMemoria>(*this, ruta);
}

void DiscoMemoria::Escribir(QByteArray& destino, const QString& ruta, const char* datos,
                            qsizetype cuantos) {
  // With 5 bytes free, a write of 8 appends 5, leaves 0 free and throws; the next non-empty write
  // appends nothing and throws too. Truncating or deleting files gives no space back.
  const qsizetype caben = EspacioLibre < 0 ? cuantos : std::min(cuantos, EspacioLibre);
  destino.append(datos, caben);
  if (EspacioLibre >= 0) EspacioLibre -= caben;
  if (caben < cuantos) {
    throw ErrorEjecucion(
        kErrorDiscoLleno,
        QStringLiteral("No se puede escribir en «%1»: no queda espacio en el disco").arg(ruta));
  }
}
