#pragma once

#include <openssl/crypto.h>

// Overwrites a secret (a password, a token, a credential in base64) before
// its memory is given back. OPENSSL_cleanse is not optimised away as a
// store to memory about to be freed may be.
template <typename Texto>
void BorrarSecreto(Texto& texto) {
  if (texto.size() > 0) OPENSSL_cleanse(texto.data(), static_cast<std::size_t>(texto.size()));
}
