#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "cliente/mensaje/mensaje_correo.h"
#include "common/error.h"
#include "common/perfil.h"
#include "mail/componente_correo.h"

// A message as the mailer hands it to the component: recipients by name (the
// component resolves them), subject, note and attachments.
struct EnvioComponente {
  QStringList Para{"Ana <ana@example.org>"};
  QStringList Copia;
  QString Asunto = "Asunto";
  QString Nota = "Hola\n\r";
  std::vector<Adjunto> Adjuntos;
};

// Drives the component's controls the way the mailer does. Each returns the
// first failure, if any, instead of throwing it, so that a test can assert
// its number, text and class.
//
// Signs on and gives the messages control the session.
std::optional<ErrorEjecucion> IniciarSesionComponente(VbMail& vb);
// Attachments, subject, note, recipients (resolved), send.
std::optional<ErrorEjecucion> EnviarComponente(VbMail& vb, const EnvioComponente& envio);
// A new component for `perfil`, signed on, and the send.
std::optional<ErrorEjecucion> IniciarYEnviarComponente(const Perfil& perfil,
                                                       const EnvioComponente& envio);
