#pragma once

#include <QString>
#include <string>

#include "cliente/configuracion/configuracion_correo.h"
#include "cliente/entrega/flujo_smtp.h"
#include "cliente/entrega/respuesta_smtp.h"
#include "cliente/fallo_correo.h"

// The commands whose refusals are described apart.
enum class OrdenSmtp { Otra, Saludo, Ehlo, StartTls, Mail, Rcpt, Data, FinDatos };

// The operator's description of a network failure with the server of
// `configuracion`; `segundos` is the wait that ran out, for FalloRed::Tiempo.
// Temporary for what may pass (a timeout, a refused or dropped connection, a
// resolver that does not answer); permanent for a name that does not exist
// and for TLS and certificate failures.
FalloCorreo DescribirFalloRed(const FalloRed& fallo, const ConfiguracionCorreo& configuracion,
                              int segundos);

// A reply of 4xx or 5xx to `orden`; `direccion` is the address of a MAIL or
// RCPT. The class follows the code; the reply goes in Respuesta().
FalloCorreo DescribirRechazo(OrdenSmtp orden, const RespuestaSmtp& respuesta,
                             const QString& destino, const QString& direccion = {});

// A peer that does not speak SMTP: it sent `linea` (Ilegible), a reply past
// the reader's limits (Desmedida), or, with `sinFin`, a greeting that starts
// like a reply but has no line end within 512 bytes. Permanent.
FalloCorreo DescribirAjeno(LectorRespuestasSmtp::Estado estado, const std::string& linea,
                           bool sinFin, const QString& destino);

// What a peer sent, its first 80 bytes at most, for a description: decoded
// as UTF-8, control characters shown escaped (EscaparControles).
QString Muestra(std::string_view texto);
