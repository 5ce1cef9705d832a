#pragma once

#include <cstddef>

#include "cliente/entrega/respuesta_smtp.h"

// How long a recipient list one SMTP transaction carries. Pure functions.

// Whether `respuesta` to a RCPT, after the server accepted another recipient
// of the same transaction, says the transaction holds as many recipients as
// the server takes (RFC 5321, 4.5.3.1.10), rather than refusing this one: a
// 452 with no enhanced status or 4.5.3, or any reply with the enhanced status
// 4.5.3 or 5.5.3 ("too many recipients"). A 452 that names another cause
// (4.2.2, a full mailbox) is the recipient's own.
bool EsLimiteDestinatarios(const RespuestaSmtp& respuesta);

// The recipients one transaction may carry: the least of the server's
// RCPTMAX and the profile's `destinatarios_por_envio` that are set (not 0);
// 0 when neither is.
std::size_t DestinatariosPorTransaccion(std::size_t rcptMax, int delPerfil);

// At most this many pipelined commands are sent before their replies are
// read: a server that stops reading until its replies are read never waits
// on a client that is still writing.
inline constexpr std::size_t kOrdenesEnVuelo = 100;
// Pipelined commands are sent again once this many of their replies are read.
inline constexpr std::size_t kRecargaOrdenes = 10;
