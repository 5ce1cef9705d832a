#pragma once

#include <netdb.h>

#include <QByteArray>
#include <chrono>
#include <functional>
#include <memory>

// A name resolver with getaddrinfo's contract: 0 and a list that
// freeaddrinfo releases, or an EAI_* code (errno set for EAI_SYSTEM).
using Resolutor = std::function<int(const char* nombre, const char* servicio, const addrinfo* pista,
                                    addrinfo** direcciones)>;

struct LiberarDirecciones {
  void operator()(addrinfo* direcciones) const { ::freeaddrinfo(direcciones); }
};
using Direcciones = std::unique_ptr<addrinfo, LiberarDirecciones>;

// What Resolver learnt.
struct ResultadoResolucion {
  int Codigo = 0;              // 0, or the EAI_* code; EAI_AGAIN when `limite` passed
  int Errno = 0;               // errno, for EAI_SYSTEM
  bool TiempoAgotado = false;  // `limite` passed before the resolver answered
  Direcciones Lista;           // the TCP addresses, when Codigo is 0
};

// The TCP addresses of `nombre` (a host name in ASCII, or a numeric address)
// for `puerto`, asked of `resolutor` and awaited until `limite` at most. The
// resolver is asked on a thread of its own: getaddrinfo has no deadline, and
// one whose name server swallows queries holds its caller for its own
// retries, whatever the profile's `tiempo_espera`. When `limite` passes
// first, the thread is left to finish and release what it gets.
ResultadoResolucion Resolver(const QByteArray& nombre, int puerto,
                             std::chrono::steady_clock::time_point limite,
                             const Resolutor& resolutor = ::getaddrinfo);
