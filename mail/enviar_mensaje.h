#pragma once

#include <QString>
#include <QStringList>

#include "common/avisos.h"
#include "common/error.h"
#include "mail/vbmail.h"

// What a send told the operator, for the caller's exit status.
struct ResultadoEnvio {
  int FallosAvisados = 0;       // failure boxes shown to the operator
  bool TodosTemporales = true;  // every reported failure may pass if retried
  bool Enviado = false;         // the send action raised nothing
  // A reported failure was the profile's or the address book's
  // (kErrorConfiguracion): retrying cannot help until someone fixes them.
  bool FalloConfiguracion = false;
};

// Signs on to the mail component, composes one message and sends it without
// asking the operator anything. Never lets a failure escape: a failed sign-on,
// a failed recipient assignment and a failed send are each reported in a box;
// the send's box, which names only the error number, is followed by the
// failure's own description (Avisos::Detallar).
// A message whose recipients could not all be assigned is not sent. `mensaje`
// is changed in place: one asterisk per attachment goes in front of it.
ResultadoEnvio EnviarMensaje(const QString& destinatarios, const QStringList& archivos,
                             const QString& conCopias, const QString& asunto, QString& mensaje,
                             AnfitrionCorreo& anfitrion, Avisos& avisos);
