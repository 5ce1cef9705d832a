#include "cliente/entrega/resolucion_nombres.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace {

// What the asking thread and the waiting caller share; whichever of them is
// left last frees it.
struct Pregunta {
  std::mutex Cerrojo;
  std::condition_variable Respondida;
  bool Terminada = false;
  bool Abandonada = false;  // the caller stopped waiting
  int Codigo = 0;
  int Errno = 0;
  addrinfo* Lista = nullptr;
};

void Preguntar(const std::shared_ptr<Pregunta>& pregunta, const QByteArray& nombre,
               const std::string& servicio, const Resolutor& resolutor) {
  addrinfo pista{};
  pista.ai_family = AF_UNSPEC;
  pista.ai_socktype = SOCK_STREAM;
  pista.ai_flags = AI_NUMERICSERV;
  addrinfo* lista = nullptr;
  errno = 0;
  const int codigo = resolutor(nombre.constData(), servicio.c_str(), &pista, &lista);
  const int error = errno;
  std::lock_guard<std::mutex> cerrojo(pregunta->Cerrojo);
  if (pregunta->Abandonada) {
    if (codigo == 0 && lista != nullptr) ::freeaddrinfo(lista);
    return;
  }
  pregunta->Codigo = codigo;
  pregunta->Errno = error;
  pregunta->Lista = codigo == 0 ? lista : nullptr;
  pregunta->Terminada = true;
  pregunta->Respondida.notify_one();
}

}  // namespace

ResultadoResolucion Resolver(const QByteArray& nombre, int puerto,
                             std::chrono::steady_clock::time_point limite,
                             const Resolutor& resolutor) {
  auto pregunta = std::make_shared<Pregunta>();
  const std::string servicio = std::to_string(puerto);
  try {
    std::thread(Preguntar, pregunta, nombre, servicio, resolutor).detach();
  } catch (const std::system_error&) {
    // No thread to be had: asking here is slower to give up, not wrong.
    Preguntar(pregunta, nombre, servicio, resolutor);
  }
  ResultadoResolucion resultado;
  std::unique_lock<std::mutex> cerrojo(pregunta->Cerrojo);
  if (!pregunta->Respondida.wait_until(cerrojo, limite, [&] { return pregunta->Terminada; })) {
    pregunta->Abandonada = true;
    resultado.Codigo = EAI_AGAIN;
    resultado.TiempoAgotado = true;
    return resultado;
  }
  resultado.Codigo = pregunta->Codigo;
  resultado.Errno = pregunta->Errno;
  resultado.Lista.reset(pregunta->Lista);
  return resultado;
}
