#pragma once

// How a run of the mailer ended.
enum class Desenlace {
  Enviado,            // sent, and no failure reported
  AccesoIncorrecto,   // warning A: wrong start
  SinDestinatarios,   // warning B: no main recipients
  SinDefinicion,      // the definition file cannot be opened
  NoEnviado,          // not sent, or sent with failures reported
  FallosTemporales,   // every reported failure may pass if the run is repeated
  ErrorNoControlado,  // any other unhandled error
  ConfiguracionMala,  // the profile, its address book or the access marker is wrong
};

// The exit status of each outcome: the one place that decides it.
int CodigoSalida(Desenlace desenlace);
