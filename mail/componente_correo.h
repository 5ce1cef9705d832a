#pragma once

#include <memory>

#include "common/perfil.h"
#include "mail/vbmail.h"

// The mail component: the hidden host with a session and a messages control
// backed by a real mail client configured by `perfil` (transport, sender,
// address book). Creating it touches nothing outside; signing on does.
std::unique_ptr<VbMail> CrearVbMail(const Perfil& perfil);
