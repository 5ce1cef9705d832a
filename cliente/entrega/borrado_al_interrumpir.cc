#include "cliente/entrega/borrado_al_interrumpir.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

constexpr int kSenales[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kCuantas = static_cast<int>(std::size(kSenales));

// What the handler reads. A signal handler cannot be handed an argument, so
// this state is the process's; BorradoAlInterrumpir lets only one user have
// it at a time.
struct Interrupcion {
  char Ruta[PATH_MAX] = {};
  volatile sig_atomic_t Armado = 0;
  struct sigaction Anteriores[kCuantas] = {};
  bool Instalada[kCuantas] = {};
};
Interrupcion interrupcion;

void AlInterrumpir(int senal) {
  const int error = errno;
  if (interrupcion.Armado != 0) ::unlink(interrupcion.Ruta);
  for (int i = 0; i < kCuantas; ++i) {
    if (kSenales[i] == senal) ::sigaction(senal, &interrupcion.Anteriores[i], nullptr);
  }
  // Held back until the handler returns (the signal is blocked while it
  // runs), then delivered with the disposition just restored.
  ::raise(senal);
  errno = error;
}

sigset_t Conjunto() {
  sigset_t conjunto;
  sigemptyset(&conjunto);
  for (int senal : kSenales) sigaddset(&conjunto, senal);
  return conjunto;
}

}  // namespace

BorradoAlInterrumpir::BorradoAlInterrumpir() {
  interrupcion.Armado = 0;
  struct sigaction accion {};
  accion.sa_handler = AlInterrumpir;
  accion.sa_mask = Conjunto();
  for (int i = 0; i < kCuantas; ++i) {
    struct sigaction actual {};
    ::sigaction(kSenales[i], nullptr, &actual);
    interrupcion.Instalada[i] = actual.sa_handler != SIG_IGN;
    if (interrupcion.Instalada[i]) {
      ::sigaction(kSenales[i], &accion, &interrupcion.Anteriores[i]);
    }
  }
}

BorradoAlInterrumpir::~BorradoAlInterrumpir() {
  interrupcion.Armado = 0;
  for (int i = 0; i < kCuantas; ++i) {
    if (interrupcion.Instalada[i]) ::sigaction(kSenales[i], &interrupcion.Anteriores[i], nullptr);
    interrupcion.Instalada[i] = false;
  }
}

int BorradoAlInterrumpir::CrearArmado(const QByteArray& ruta, int banderas, mode_t modo) {
  const sigset_t retenidas = Conjunto();
  sigset_t anterior;
  ::sigprocmask(SIG_BLOCK, &retenidas, &anterior);
  const int descriptor = ::open(ruta.constData(), banderas, modo);
  const int error = errno;
  if (descriptor >= 0 && static_cast<std::size_t>(ruta.size()) < sizeof interrupcion.Ruta) {
    std::memcpy(interrupcion.Ruta, ruta.constData(), static_cast<std::size_t>(ruta.size()) + 1);
    interrupcion.Armado = 1;
  }
  ::sigprocmask(SIG_SETMASK, &anterior, nullptr);
  errno = error;
  return descriptor;
}
