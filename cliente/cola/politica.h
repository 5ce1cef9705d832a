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
DestinoTrasFallo DecidirDestino(const FalloCorreo& fallo, bool caducado);
