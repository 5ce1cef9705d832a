#include "startup/desenlace.h"

#include "common/codigos_salida.h"

int CodigoSalida(Desenlace desenlace) {
  switch (desenlace) {
    case Desenlace::Enviado:
      return kSalidaBien;
    case Desenlace::AccesoIncorrecto:
      return kSalidaUso;
    case Desenlace::SinDestinatarios:
      return kSalidaDatos;
    case Desenlace::SinDefinicion:
      return kSalidaSinEntrada;
    case Desenlace::NoEnviado:
      return SalidaDeFallo(TipoFallo::Permanente);
    case Desenlace::FallosTemporales:
      return SalidaDeFallo(TipoFallo::Temporal);
    case Desenlace::ErrorNoControlado:
      return kSalidaSoftware;
    case Desenlace::ConfiguracionMala:
      return SalidaDeFallo(TipoFallo::Configuracion);
  }
  return kSalidaSoftware;
}
