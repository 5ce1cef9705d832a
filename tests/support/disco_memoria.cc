#include "tests/support/disco_memoria.h"

#include <algorithm>
#include <cstring>

#include "common/error.h"

namespace {

class LecturaMemoria : public FlujoLectura {
 public:
  LecturaMemoria(QByteArray datos, qsizetype trozo) : datos_(std::move(datos)), trozo_(trozo) {}
  qsizetype Leer(char* destino, qsizetype maximo) override {
    const qsizetype cuantos = std::min({maximo, trozo_, datos_.size() - posicion_});
    std::memcpy(destino, datos_.constData() + posicion_, static_cast<size_t>(cuantos));
    posicion_ += cuantos;
    return cuantos;
  }

 private:
  QByteArray datos_;
  qsizetype trozo_;
  qsizetype posicion_ = 0;
};

class EscrituraMemoria : public FlujoEscritura {
 public:
  explicit EscrituraMemoria(QByteArray& destino) : destino_(destino) {}
  void Escribir(const char* datos, qsizetype cuantos) override { destino_.append(datos, cuantos); }
  void Cerrar() override {}

 private:
  QByteArray& destino_;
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
  QByteArray& contenido = Archivos[ruta];
  if (!anexar) contenido.clear();
  return std::make_unique<EscrituraMemoria>(contenido);
}
