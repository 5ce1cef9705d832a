#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cliente/entrega/respuesta_smtp.h"

// What the server offered in its last EHLO.
struct ExtensionesSmtp {
  bool Ehlo = false;  // false when the server took only HELO
  bool StartTls = false;
  bool Pipelining = false;
  bool Size = false;
  std::uint64_t LimiteSize = 0;  // 0: SIZE without a limit, or no SIZE
  // LIMITS (RFC 9422): recipients per transaction and transactions per
  // connection; 0 when not offered.
  std::size_t RcptMax = 0;
  std::size_t MailMax = 0;
  std::vector<std::string> Mecanismos;  // AUTH, upper case, each once
};

// The extensions of a successful EHLO reply (its first line is the server's
// name). Pure: keywords in any case, unknown ones and bad parameters
// ignored; a SIZE limit that is not a number, or too large for 64 bits, is
// taken as no limit (the server will refuse what it cannot take at MAIL or
// at the final dot).
ExtensionesSmtp LeerExtensiones(const RespuestaSmtp& respuesta);
