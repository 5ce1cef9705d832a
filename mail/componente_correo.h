#pragma once

#include <memory>

#include "cliente/cola/cola.h"
#include "cliente/entrega/transporte.h"
#include "cliente/registro/registro_envios.h"
#include "common/perfil.h"
#include "mail/vbmail.h"

// The mail component: the hidden host with a session and a messages control
// backed by a real mail client configured by `perfil` (transport, sender,
// address book; see cliente/configuracion/configuracion_correo.h). Creating it touches nothing
// outside; signing on does.
//
// Session control (identifiers and actions of mail/vbmail.h): kSesionAccion
// kAccionIniciarSesion signs on (reads and checks the profile; for SMTP
// connects, starts TLS and authenticates), kAccionCerrarSesion signs off;
// kSesionIdentificador is the session identifier (0 without a session); the
// other identifiers are settings kept and otherwise ignored.
//
// Messages control: kMensajesSesion takes the session identifier to send with
// (only the signed-on session's is accepted); kMensajesAdjuntos counts the
// attachments; kMensajesIndiceAdjunto selects one (writing the count adds
// one), kMensajesNombreAdjunto and kMensajesRutaAdjunto are its name and path;
// kMensajesAsunto and kMensajesTexto the subject and note; kMensajesAccion
// kAccionEnviar sends, kAccionNuevoMensaje starts a new message,
// kAccionResolver and kAccionBorrarDestinatario as for Action. kMensajesModo,
// kMensajesPosicionAdjunto and kMensajesAcuse are settings kept and otherwise
// ignored. Recipients by member name: RecipIndex selects (the count adds one),
// RecipDisplayName, RecipType (kTipoPrincipal To, kTipoCopia Cc), Action
// kAccionResolver resolves the selected recipient (no session needed),
// kAccionBorrarDestinatario deletes it.
//
// Outbox queue (the profile's `cola`, for SMTP and sendmail): a sign-on that
// fails temporarily signs on without a connection; a send whose delivery
// fails temporarily (or that has no connection) keeps the composed message in
// the queue and succeeds; one that fails for good keeps it in fallidos and
// fails as without a queue, as does a send after a sign-on that failed for
// good. `avisoCola` hears of each message kept (may be empty).
//
// Every failure throws ErrorEjecucion with a number of mail/errores_correo.h
// (or kErrorConfiguracion for the profile) and a Spanish description.
//
// With `registro = syslog` in the profile, each send action writes one line
// to `registro` (the system log when null, RegistroSyslog), whatever its
// outcome: see AsientoEnvio. `registro` must outlive the component.
//
// `fabrica` makes the transport at each sign-on (a test hands in one over a
// scripted peer).
std::unique_ptr<VbMail> CrearVbMail(const Perfil& perfil, AvisoCola avisoCola = {},
                                    RegistroEnvios* registro = nullptr,
                                    FabricaTransporte fabrica = CrearTransporte);
