#pragma once

#include <QString>

#include "cliente/entrega/transporte.h"

// Hands the message to a local sendmail-compatible program: run without a
// shell as `programa -i -f remitente -- destinatarios...`, the message (LF
// line ends, the local convention) on its standard input. Accepted when the
// program read it all and exited with status 0.
class TransporteSendmail : public Transporte {
 public:
  TransporteSendmail(QString programa, int segundos)
      : programa_(std::move(programa)), segundos_(segundos) {}

  // Checks that the program exists, is a regular file and can be run
  // (ComprobarSendmail's rule). Throws CausaFallo::Sendmail.
  void IniciarSesion() override;
  // Throws CausaFallo::Sendmail with the exit status and the first line of
  // the program's error output; temporary for EX_TEMPFAIL (75) and timeouts.
  void Entregar(const MensajeCompuesto& mensaje) override;

 private:
  QString programa_;
  int segundos_;
};

// The check of `cartero --comprobar` (ComprobarTransporte): the program's one
// line, "sendmail: ..." or "sendmail: FALLO: ..." before throwing
// CausaFallo::Sendmail, by the rule of IniciarSesion.
void ComprobarSendmail(const QString& programa, const LineaComprobacion& linea);
