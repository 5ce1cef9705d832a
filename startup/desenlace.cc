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
      return kSalidaNoDisponible;
    case Desenlace::FallosTemporales:
      return kSalidaTemporal;
    case Desenlace::ErrorNoControlado:
      return kSalidaSoftware;
    case Desenlace::ConfiguracionMala:
      return kSalidaConfiguracion;
  }
  return kSalidaSoftware;
}
