#pragma once

#include <memory>

#include "common/perfil.h"
#include "mail/vbmail.h"

// The mail component: the hidden host with a session and a messages control
// backed by a real mail client configured by `perfil` (transport, sender,
// address book; see mail/configuracion_correo.h). Creating it touches nothing
// outside; signing on does.
//
// Session control (dispatch identifiers): 4 write 16-bit, 1 signs on (reads
// and checks the profile; for SMTP connects, starts TLS and authenticates),
// 2 signs off; 5 read 32-bit, the session identifier (0 without a session);
// 7 and 6 texts, 2, 3 and 1 yes/no: settings kept and otherwise ignored.
//
// Messages control: 31 32-bit, the session identifier to send with (only the
// signed-on session's is accepted); 6 read 32-bit, attachments so far; 7
// 32-bit, selects an attachment (writing the count adds one); 8 and 9 texts,
// the selected attachment's name and path; 32 subject and 20 note, texts;
// 34 16-bit, the action: 3 sends, 6 starts a new message, 13 and 14 as for
// Action. 19 (32-bit), 11 (16-bit) and 24 (yes/no) are settings kept and
// otherwise ignored. Recipients by member name: RecipIndex selects (the count
// adds one), RecipDisplayName, RecipType (1 To, 2 Cc), Action 13 resolves the
// selected recipient (no session needed), 14 deletes it.
//
// Every failure throws ErrorEjecucion with a number of mail/errores_correo.h
// (or kErrorConfiguracion for the profile) and a Spanish description.
std::unique_ptr<VbMail> CrearVbMail(const Perfil& perfil);
