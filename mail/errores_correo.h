#pragma once

#include "cliente/fallo_correo.h"
#include "common/error.h"

// Numbers of the run-time errors that the mail component raises: its own
// range, 32001 to 32099. A profile that is missing a setting or is malformed
// raises kErrorConfiguracion (32000, common/error.h). Each description is built
// where the cause is known and names it: the identifier, the path, the
// recipient, the server's reply code and text.
//
// The class of each failure (common/error.h, ClaseFallo) is Permanente unless
// noted: retrying the same message cannot help.

// The control has no member with that dispatch identifier, or it cannot be
// read (or written).
constexpr int kErrorCorreoIdentificador = 32001;
// A value of the wrong kind (a text where a 16-bit integer goes...).
constexpr int kErrorCorreoTipoValor = 32002;
// A value of the right kind that the member does not accept (an index out of
// range, an unknown action or recipient type).
constexpr int kErrorCorreoValor = 32003;
// The operation needs a signed-on session, and there is none.
constexpr int kErrorCorreoSinSesion = 32004;
// Messages 31 was given an identifier that is not the signed-on session's.
constexpr int kErrorCorreoSesionAjena = 32005;
// An entry that is neither an address nor an alias of the address book.
constexpr int kErrorCorreoDestinatarioDesconocido = 32006;
// A send with no recipients.
constexpr int kErrorCorreoSinDestinatarios = 32007;
// An attachment that is missing, unreadable or not a regular file.
constexpr int kErrorCorreoAdjunto = 32008;
// The password command failed or printed nothing.
constexpr int kErrorCorreoClave = 32009;
// The server could not be reached, refused or dropped the connection, or did
// not answer in time. Temporal, except a host name that does not resolve.
constexpr int kErrorCorreoConexion = 32010;
// TLS could not be set up: untrusted certificate, failed handshake, or a
// server that does not offer STARTTLS where it is required.
constexpr int kErrorCorreoTls = 32011;
// The server refused the user name or password (535...). Temporal for a 4xx.
constexpr int kErrorCorreoAutenticacion = 32012;
// The server refused the sender (MAIL FROM). Temporal for a 4xx.
constexpr int kErrorCorreoRemitenteRechazado = 32013;
// The server refused a recipient (RCPT TO). Temporal for a 4xx.
constexpr int kErrorCorreoDestinatarioRechazado = 32014;
// The server refused the message itself (DATA or its end). Temporal for a 4xx.
constexpr int kErrorCorreoMensajeRechazado = 32015;
// Any other SMTP failure the server or the client library reported, and a
// peer that does not speak SMTP (Permanente).
constexpr int kErrorCorreoSmtp = 32016;
// The outbox (Maildir) cannot be created or written.
constexpr int kErrorCorreoBuzon = 32017;
// The sendmail command could not be started, failed or timed out.
constexpr int kErrorCorreoSendmail = 32018;
// The message could not be composed or written to its temporary file.
constexpr int kErrorCorreoComposicion = 32019;
// The outbox queue (its folder, a message kept in it) cannot be created, read
// or written. Numbered apart from the others, which grow from 32019.
constexpr int kErrorCorreoCola = 32030;

// The component's run-time error for a failure of the mail client: its number
// by cause (kErrorConfiguracion for the profile), its description and class
// unchanged. The one place where the client's failures become the
// component's numbers.
ErrorEjecucion ErrorDeFallo(const FalloCorreo& fallo);
