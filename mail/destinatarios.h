#pragma once

#include <QString>
#include <cstdint>

#include "mail/vbmail.h"

// Deletes every recipient of the message being composed.
void BorrarDestinatarios(ControlMensajes& mensajes);

// Adds each entry of the ";"-separated `lista`, trimmed of spaces, as a
// recipient of type `tipo`, after the recipients already there; resolves each
// one at once when `resolver` is set. An empty list adds nothing; a non-empty
// one adds at least one recipient, empty entries between separators included.
void AgregarDestinatarios(QString lista, ControlMensajes& mensajes, int16_t tipo, bool resolver);

// Replaces the recipients with `destinatarios` as main recipients followed by
// `conCopias` as copy recipients. The first failure of the control ends the
// whole call and is thrown to the caller: later entries are not added.
void AsignarDestinatarios(bool resolver, const QString& destinatarios, const QString& conCopias,
                          ControlMensajes& mensajes);
