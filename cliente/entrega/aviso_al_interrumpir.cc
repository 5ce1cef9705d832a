#include "cliente/entrega/aviso_al_interrumpir.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

namespace {

constexpr int kSenales[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kCuantas = static_cast<int>(std::size(kSenales));
constexpr std::size_t kMaximo = 2048;

// What the handler reads. A signal handler cannot be handed an argument, so
// this state is the process's; AvisoAlInterrumpir lets only one user have it
// at a time.
struct Aviso {
  char Linea[kMaximo] = {};  // for standard error
  std::size_t LargoLinea = 0;
  char Registro[kMaximo] = {};  // the datagram for the system log
  std::size_t LargoRegistro = 0;
  int Socket = -1;
  struct sigaction Anteriores[kCuantas] = {};
  bool Instalada[kCuantas] = {};
};
Aviso aviso;

void AlInterrumpir(int senal) {
  const int error = errno;
  [[maybe_unused]] const ssize_t escrito = ::write(STDERR_FILENO, aviso.Linea, aviso.LargoLinea);
  if (aviso.Socket >= 0) ::send(aviso.Socket, aviso.Registro, aviso.LargoRegistro, MSG_DONTWAIT);
  for (int i = 0; i < kCuantas; ++i) {
    if (kSenales[i] == senal) ::sigaction(senal, &aviso.Anteriores[i], nullptr);
  }
  // Delivered once the handler returns, with the disposition just restored.
  ::raise(senal);
  errno = error;
}

std::size_t Copiar(char* destino, const QByteArray& origen) {
  const std::size_t largo = std::min<std::size_t>(static_cast<std::size_t>(origen.size()), kMaximo);
  std::memcpy(destino, origen.constData(), largo);
  return largo;
}

// A socket connected to the system log, or -1.
int AbrirRegistro(const QByteArray& ruta) {
  sockaddr_un direccion{};
  if (static_cast<std::size_t>(ruta.size()) >= sizeof direccion.sun_path) return -1;
  direccion.sun_family = AF_UNIX;
  std::memcpy(direccion.sun_path, ruta.constData(), static_cast<std::size_t>(ruta.size()));
  const int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  if (::connect(s, reinterpret_cast<const sockaddr*>(&direccion), sizeof direccion) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

}  // namespace

AvisoAlInterrumpir::AvisoAlInterrumpir(const QString& texto, bool registro,
                                       const QByteArray& socketRegistro) {
  // One line, as every message of the program on standard error.
  QByteArray linea = texto.toLocal8Bit();
  for (char& c : linea) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  aviso.LargoLinea = Copiar(aviso.Linea, QByteArray(program_invocation_short_name) + ": " +
                                             linea.left(kMaximo - 64) + '\n');
  aviso.Socket = registro ? AbrirRegistro(socketRegistro) : -1;
  if (aviso.Socket >= 0) {
    aviso.LargoRegistro = Copiar(aviso.Registro, "<" + QByteArray::number(LOG_MAIL | LOG_WARNING) +
                                                     ">cartero[" + QByteArray::number(::getpid()) +
                                                     "]: " + texto.toUtf8().left(kMaximo - 64));
  }
  struct sigaction accion {};
  accion.sa_handler = AlInterrumpir;
  sigemptyset(&accion.sa_mask);
  for (int senal : kSenales) sigaddset(&accion.sa_mask, senal);
  for (int i = 0; i < kCuantas; ++i) {
    struct sigaction actual {};
    ::sigaction(kSenales[i], nullptr, &actual);
    aviso.Instalada[i] = actual.sa_handler != SIG_IGN;
    if (aviso.Instalada[i]) ::sigaction(kSenales[i], &accion, &aviso.Anteriores[i]);
  }
}

AvisoAlInterrumpir::~AvisoAlInterrumpir() {
  for (int i = 0; i < kCuantas; ++i) {
    if (aviso.Instalada[i]) ::sigaction(kSenales[i], &aviso.Anteriores[i], nullptr);
    aviso.Instalada[i] = false;
  }
  if (aviso.Socket >= 0) ::close(aviso.Socket);
  aviso.Socket = -1;
}
