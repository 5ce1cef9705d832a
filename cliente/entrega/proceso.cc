#include "cliente/entrega/proceso.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <span>

#include "cliente/entrega/borrado_secreto.h"
#include "common/descriptor.h"
#include "common/directorios.h"

extern char** environ;

namespace {

// Thrown from inside the caller's callback to unwind it. TuberiaCerrada means the program reads no
// more, which still lets it finish; SinProgreso leads to killing it.
struct TuberiaCerrada {};
struct SinProgreso {};

struct Tuberia {
  Descriptor Lectura;
  Descriptor Escritura;
};

int CrearTuberia(Tuberia& t) {
  int fds[2];
  // With O_CLOEXEC the program does not inherit the spare ends. If it held the write end of its
  // own input, it would never see that input end.
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  t.Lectura = Descriptor(fds[0]);
  t.Escritura = Descriptor(fds[1]);
  return 0;
}

void NoBloqueante(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads what is there without blocking into `destino`, whose capacity is
// reserved in advance; sets `cortado` when there was more than it holds.
// Returns false at end of file. What went through the stack is overwritten:
// the output may be a password.
bool Drenar(Descriptor& fd, QByteArray& destino, bool& cortado) {
  char bufer[16384];
  bool abierto = true;
  for (;;) {
    const ssize_t n = ::read(fd.fd(), bufer, sizeof bufer);
    if (n > 0) {
      const qsizetype cabe = std::min<qsizetype>(n, kMaximoCapturado - destino.size());
      if (cabe > 0) destino.append(bufer, cabe);
      if (cabe < n) cortado = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    fd.Cerrar();
    abierto = false;
    break;
  }
  std::span<char> pasado(bufer);
  BorrarSecreto(pasado);
  return abierto;
}

// The running program: its pipes and its id, and the loop that moves data.
class Hijo {
 public:
  Hijo(pid_t pid, Tuberia& entrada, Tuberia& salida, Tuberia& errores, int segundos,
       ResultadoProceso& resultado)
      : pid_(pid), resultado_(resultado), milisegundos_(segundos * 1000) {
    entrada_ = std::move(entrada.Escritura);
    salida_ = std::move(salida.Lectura);
    errores_ = std::move(errores.Lectura);
    for (Descriptor* d : {&entrada_, &salida_, &errores_}) {
      if (d->Valido()) NoBloqueante(d->fd());
    }
    pidfd_ = Descriptor(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    // Reserved once, so that appending never moves the bytes and leaves an
    // unerased copy behind.
    resultado_.Salida.reserve(kMaximoCapturado);
    resultado_.Errores.reserve(kMaximoCapturado);
  }

  ~Hijo() {
    // Covers an exception from the caller's callback: the program is killed and reaped before it
    // can see its input end and take it for complete.
    if (!esperado_) Matar();
  }

  // Writes all of `datos` to the program's input, collecting its output.
  void Escribir(const char* datos, std::size_t cuantos) {
    while (cuantos > 0) {
      const short listo = Esperar(true);
      if (listo & (POLLERR | POLLHUP)) throw TuberiaCerrada{};
      // The wait may have ended because output arrived, which Esperar has already drained; the
      // input has to be polled again.
      if (!(listo & POLLOUT)) continue;
      const ssize_t n = ::write(entrada_.fd(), datos, cuantos);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        if (errno == EPIPE) throw TuberiaCerrada{};
        throw SinProgreso{};
      }
      datos += n;
      cuantos -= static_cast<std::size_t>(n);
    }
  }

  // Waits for the program to end; kills it after `segundos` without news.
  void Terminar() {
    entrada_.Cerrar();
    bool termino = false;
    while (!termino && (salida_.Valido() || errores_.Valido() || pidfd_.Valido())) {
      try {
        Esperar(false);
      } catch (const SinProgreso&) {
        resultado_.TiempoAgotado = true;
        Matar();
        return;
      }
      termino = Salio();
    }
    // A program that left a child holding its output has still ended.
    if (salida_.Valido()) Drenar(salida_, resultado_.Salida, resultado_.SalidaCortada);
    if (errores_.Valido()) Drenar(errores_, resultado_.Errores, erroresCortados_);
    Recoger();
  }

  // Kills the whole group: a shell killed alone would leave its children
  // running, orphaned, holding whatever they hold. The group is signalled
  // before its leader is reaped, so its id cannot have been reused.
  void Matar() {
    if (esperado_) return;
    if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
    Recoger();
  }

 private:
  bool Salio() {
    if (!pidfd_.Valido()) return false;
    pollfd p{pidfd_.fd(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

  void Recoger() {
    if (esperado_) return;
    int estado = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &estado, 0);
    } while (r < 0 && errno == EINTR);
    esperado_ = true;
    if (r == pid_) {
      resultado_.Terminado = WIFEXITED(estado);
      resultado_.Codigo = WIFEXITED(estado) ? WEXITSTATUS(estado) : 0;
      resultado_.Senal = WIFSIGNALED(estado) ? WTERMSIG(estado) : 0;
    }
  }

  // Polls the pipes (and the input when `escribir`); returns the input's
  // events. Throws SinProgreso after the timeout with nothing ready.
  short Esperar(bool escribir) {
    pollfd fds[4];
    int n = 0;
    const int iEntrada = escribir ? n : -1;
    if (escribir) fds[n++] = {entrada_.fd(), POLLOUT, 0};
    const int iSalida = salida_.Valido() ? n : -1;
    if (salida_.Valido()) fds[n++] = {salida_.fd(), POLLIN, 0};
    const int iErrores = errores_.Valido() ? n : -1;
    if (errores_.Valido()) fds[n++] = {errores_.fd(), POLLIN, 0};
    const int iPid = !escribir && pidfd_.Valido() ? n : -1;
    if (iPid >= 0) fds[n++] = {pidfd_.fd(), POLLIN, 0};
    if (n == 0) return 0;
    int listos;
    do {
      listos = ::poll(fds, n, milisegundos_);
    } while (listos < 0 && errno == EINTR);
    if (listos <= 0) throw SinProgreso{};
    if (iSalida >= 0 && fds[iSalida].revents) {
      Drenar(salida_, resultado_.Salida, resultado_.SalidaCortada);
    }
    if (iErrores >= 0 && fds[iErrores].revents) {
      Drenar(errores_, resultado_.Errores, erroresCortados_);
    }
    return iEntrada >= 0 ? fds[iEntrada].revents : 0;
  }

  pid_t pid_;
  ResultadoProceso& resultado_;
  int milisegundos_;
  Descriptor entrada_;
  Descriptor salida_;
  Descriptor errores_;
  Descriptor pidfd_;
  bool esperado_ = false;
  bool erroresCortados_ = false;
};

class SumideroHijo : public Sumidero {
 public:
  explicit SumideroHijo(Hijo& hijo) : hijo_(hijo) {}
  void Escribir(const char* datos, std::size_t cuantos) override { hijo_.Escribir(datos, cuantos); }

 private:
  Hijo& hijo_;
};

}  // namespace

ResultadoProceso EjecutarProceso(const std::vector<QByteArray>& argumentos,
                                 const std::function<void(Sumidero&)>& entrada, int segundos) {
  IgnorarSigpipe();
  ResultadoProceso resultado;
  Tuberia tEntrada, tSalida, tErrores;
  int error = CrearTuberia(tSalida);
  if (error == 0) error = CrearTuberia(tErrores);
  if (error == 0 && entrada) error = CrearTuberia(tEntrada);
  if (error != 0) {
    resultado.ErrorInicio = error;
    return resultado;
  }

  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  if (entrada) posix_spawn_file_actions_adddup2(&acciones, tEntrada.Lectura.fd(), 0);
  posix_spawn_file_actions_adddup2(&acciones, tSalida.Escritura.fd(), 1);
  posix_spawn_file_actions_adddup2(&acciones, tErrores.Escritura.fd(), 2);
  // The program starts with default signal dispositions, SIGPIPE included,
  // and none blocked: a queue run that holds back SIGTERM until its message
  // is done must not pass that on to the password command or sendmail.
  posix_spawnattr_t atributos;
  posix_spawnattr_init(&atributos);
  sigset_t predeterminadas;
  sigemptyset(&predeterminadas);
  sigaddset(&predeterminadas, SIGPIPE);
  posix_spawnattr_setsigdefault(&atributos, &predeterminadas);
  sigset_t ninguna;
  sigemptyset(&ninguna);
  posix_spawnattr_setsigmask(&atributos, &ninguna);
  // A group of its own, so that a timeout ends the program and whatever it
  // started (a password command's shell and its children) at once.
  posix_spawnattr_setpgroup(&atributos, 0);
  posix_spawnattr_setflags(&atributos,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  for (const QByteArray& argumento : argumentos)
    argv.push_back(const_cast<char*>(argumento.constData()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  error = ::posix_spawn(&pid, argv[0], &acciones, &atributos, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acciones);
  posix_spawnattr_destroy(&atributos);
  tEntrada.Lectura.Cerrar();
  tSalida.Escritura.Cerrar();
  tErrores.Escritura.Cerrar();
  if (error != 0) {
    resultado.ErrorInicio = error;
    return resultado;
  }

  Hijo hijo(pid, tEntrada, tSalida, tErrores, segundos, resultado);
  if (entrada) {
    SumideroHijo sumidero(hijo);
    try {
      entrada(sumidero);
    } catch (const TuberiaCerrada&) {
      resultado.EntradaCortada = true;
    } catch (const SinProgreso&) {
      resultado.TiempoAgotado = true;
      hijo.Matar();
      return resultado;
    }
    // Anything else propagates; the destructor kills the program first.
  }
  hijo.Terminar();
  return resultado;
}

QString PrimeraLinea(const QByteArray& salida) {
  // Trimming the whole text first skips leading blank lines: "\n  error: x \nmore" gives "error:
  // x".
  return QString::fromUtf8(salida).trimmed().section(u'\n', 0, 0).trimmed().left(300);
}

QString MotivoFallo(const ResultadoProceso& resultado, int segundos) {
  const QString errores = PrimeraLinea(resultado.Errores);
  const QString detalle = errores.isEmpty() ? QString() : QStringLiteral(": ") + errores;
  // Tested first because a program killed on timeout also shows signal 9, which would hide the
  // real reason. EntradaCortada comes last, since a signal or a nonzero status says more.
  if (resultado.TiempoAgotado) return QStringLiteral("no respondió en %1 segundos").arg(segundos);
  if (!resultado.Terminado) {
    return QStringLiteral("terminó por la señal %1%2").arg(resultado.Senal).arg(detalle);
  }
  if (resultado.Codigo != 0) {
    return QStringLiteral("terminó con el estado %1%2").arg(resultado.Codigo).arg(detalle);
  }
  if (resultado.EntradaCortada) {
    return QStringLiteral("terminó sin leer el mensaje entero%1").arg(detalle);
  }
  return {};
}

void IgnorarSigpipe() {
  static std::once_flag una;
  std::call_once(una, [] { std::signal(SIGPIPE, SIG_IGN); });
}
