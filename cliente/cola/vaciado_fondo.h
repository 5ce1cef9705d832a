#pragma once

#include <QString>
#include <optional>

#include "common/descriptor.h"

// The lock that says a queue run is emptying the queue in the background
// (`envio = diferido`): flock on the queue's folder. A mailer that has just
// kept a message takes it and, when it gets it, hands it to the
// `cartero-cola enviar --vencidos` it starts; a mailer that finds it held
// starts nothing, since the run that holds it looks at the queue again after
// letting it go.
class CerrojoVaciado {
 public:
  // Takes the lock of the queue folder `rutaCola` without waiting. Nothing
  // when another process holds it or the folder cannot be opened.
  static std::optional<CerrojoVaciado> Tomar(const QString& rutaCola);
  // The lock this process was handed by the mailer that started it (the
  // descriptor named by the environment variable kVariableCerrojo), when it
  // is the lock of `rutaCola`; nothing otherwise. Removes the variable, so
  // that no child takes it for its own.
  static std::optional<CerrojoVaciado> Heredado(const QString& rutaCola);

  CerrojoVaciado(CerrojoVaciado&&) = default;
  CerrojoVaciado& operator=(CerrojoVaciado&&) = default;

 private:
  friend QString LanzarVaciado(CerrojoVaciado cerrojo);
  explicit CerrojoVaciado(Descriptor carpeta) : carpeta_(std::move(carpeta)) {}
  Descriptor carpeta_;
};

constexpr char kVariableCerrojo[] = "CARTERO_COLA_CERROJO";

// Starts `cartero-cola enviar --vencidos` (beside the running program, else
// on PATH) in a session of its own, with standard input, output and error on
// /dev/null, so that whoever started the mailer never waits for it, and
// hands it `cerrojo`. Does not wait for it. Returns why it could not be
// started, in Spanish; empty when it was.
QString LanzarVaciado(CerrojoVaciado cerrojo);
