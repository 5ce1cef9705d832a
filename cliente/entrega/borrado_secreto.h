#pragma once

#include <string.h>

#include <cstddef>

// Overwrites a secret (a password, a token, a credential in base64, the
// buffer a password command's output went through) before its memory is
// given back. explicit_bzero is not optimised away as a store to memory
// about to be freed may be. The one wipe of the program: the password command
// runs outside the SMTP module, so it cannot be OpenSSL's.
template <typename Texto>
void BorrarSecreto(Texto& texto) {
  if (texto.size() > 0) {
    ::explicit_bzero(texto.data(), static_cast<std::size_t>(texto.size()) * sizeof *texto.data());
  }
}
