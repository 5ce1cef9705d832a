#include "startup/sin_manejador.h"

#include "common/error.h"
#include "startup/desenlace.h"

namespace {

Desenlace DesenlaceDeError(const ErrorEjecucion& error) {
  switch (error.Numero()) {
    case kErrorArchivoNoEncontrado:
    case kErrorRutaNoEncontrada:
    case kErrorAccesoRuta:
    case kErrorPermisoDenegado:
    case kErrorNombreArchivo:
      return Desenlace::SinDefinicion;
    default:
      return Desenlace::ErrorNoControlado;
  }
}

}  // namespace

int EjecutarSinManejador(const QString& lineaComandos, const QString& marcaAcceso,
                         EntornoInicio& entorno) {
  try {
    return Main(lineaComandos, marcaAcceso, entorno);
  } catch (const ErrorEjecucion& error) {
    InformarErrorNoControlado(entorno.Operador, error.Numero(), error.Descripcion());
    return CodigoSalida(DesenlaceDeError(error));
  }
}
