#pragma once

#include "cliente/fallo_correo.h"

// Where a message goes after a failed delivery: the one rule that the mailer
// and the queue command both follow.
enum class DestinoTrasFallo {
  Ninguno,   // not kept: the message could not be made (an attachment), the caller says so
  Cola,      // kept in the queue, tried again by the backoff
  Fallidos,  // kept in fallidos, until someone mends the cause and sends it back
};

// A temporary failure keeps the message in the queue until it has waited
// longer than `caducidad` allows (`caducado`); a permanent one, or an expired
// message, goes to fallidos; a message whose attachment could not be read was
// never composed and is not kept.
//
// `yaEnCola`: the message was taken from the queue (a queue run), rather than
// tried at once for a caller who hears of the failure. Such a message stays
// in the queue after a failure of the session (the server unreachable, TLS,
// the password or the sign-on refused): that is about the server or the
// profile, not about the message, and once it is mended the queue delivers
// it. So does any failure while signing on (`alIniciarSesion`: before a
// message was offered), whatever its cause, since no message had a part in
// it. A message tried at once goes to fallidos instead, since its caller was
// told it was not sent and may send it again.
DestinoTrasFallo DecidirDestino(const FalloCorreo& fallo, bool caducado, bool yaEnCola,
                                bool alIniciarSesion);
