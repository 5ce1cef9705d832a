/*
 * Takes an flock on the queue's folder and hands it to a separate program across posix_spawn. The
 * lock belongs to the open folder, not to the process, so it stays held while a copy of the
 * descriptor is open in either one. LanzarVaciado puts a copy on a fixed descriptor and announces
 * that number in an environment variable; in the new process Heredado reads the variable and takes
 * the lock over.
 */
#include "cliente/cola/vaciado_fondo.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFileInfo>
#include <QStandardPaths>
#include <csignal>
#include <cstdlib>
#include <vector>

#include "common/directorios.h"
#include "common/disco.h"

extern char** environ;

namespace {

// The descriptor the started run finds its lock on.
constexpr int kDescriptorHeredado = 3;

// Resolves the running executable's real path, so a symbolic link to it still leads to its own
// folder. An empty result means neither place has the program, which LanzarVaciado reports.
QString ProgramaCola() {
  const QString propio = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  if (!propio.isEmpty()) {
    const QString vecino = QFileInfo(propio).absolutePath() + QStringLiteral("/cartero-cola");
    if (::access(RutaLocal(vecino).constData(), X_OK) == 0) return vecino;
  }
  return QStandardPaths::findExecutable(QStringLiteral("cartero-cola"));
}

}  // namespace

std::optional<CerrojoVaciado> CerrojoVaciado::Tomar(const QString& rutaCola) {
  // Not closed on exec: the started run inherits it.
  Descriptor carpeta(::open(RutaLocal(rutaCola).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  // LOCK_NB makes a held lock fail at once; a second open of the folder in this same process would
  // conflict too.
  if (!carpeta.Valido() || ::flock(carpeta.fd(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  return CerrojoVaciado(std::move(carpeta));
}

// The variable is removed even when its value proves useless. An accepted descriptor becomes
// close-on-exec, so programs this run executes don't keep the lock held.
std::optional<CerrojoVaciado> CerrojoVaciado::Heredado(const QString& rutaCola) {
  const QByteArray valor = qgetenv(kVariableCerrojo);
  if (valor.isNull()) return std::nullopt;
  ::unsetenv(kVariableCerrojo);
  bool ok = false;
  const int fd = valor.toInt(&ok);
  struct stat heredado {
  }, carpeta{};
  // Device and inode must match the queue's folder, which rejects a number that now refers to
  // something else. A rejected descriptor is left open.
  if (!ok || fd < 0 || ::fstat(fd, &heredado) != 0 ||
      ::stat(RutaLocal(rutaCola).constData(), &carpeta) != 0 || heredado.st_dev != carpeta.st_dev ||
      heredado.st_ino != carpeta.st_ino) {
    return std::nullopt;
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return CerrojoVaciado(Descriptor(fd));
}

QString LanzarVaciado(CerrojoVaciado cerrojo) {
  const QString programa = ProgramaCola();
  if (programa.isEmpty()) {
    return QStringLiteral("no se encuentra el programa cartero-cola junto a cartero ni en PATH");
  }
  const QByteArray ruta = RutaLocal(programa);
  std::vector<QByteArray> entorno;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    // Drops an inherited value, so the variable can't appear twice. The equals sign keeps
    // variables whose names merely begin the same way.
    if (QByteArray(*variable).startsWith(QByteArray(kVariableCerrojo) + '=')) continue;
    entorno.emplace_back(*variable);
  }
  entorno.push_back(QByteArray(kVariableCerrojo) + '=' + QByteArray::number(kDescriptorHeredado));
  // These pointers lead into the strings of entorno, which must stay unchanged until posix_spawn
  // returns. The null entry ends the list.
  std::vector<char*> variables;
  for (QByteArray& v : entorno) variables.push_back(v.data());
  variables.push_back(nullptr);
  char enviar[] = "enviar";
  char vencidos[] = "--vencidos";
  char* argumentos[] = {const_cast<char*>(ruta.constData()), enviar, vencidos, nullptr};

  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&acciones, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // The number must be the one written to the environment above.
  posix_spawn_file_actions_adddup2(&acciones, cerrojo.carpeta_.fd(), kDescriptorHeredado);
  posix_spawnattr_t atributos;
  posix_spawnattr_init(&atributos);
  // Blocked and ignored signals survive an exec, so the new process gets an empty mask and default
  // handling whatever the caller had set.
  sigset_t ninguna, predeterminadas;
  sigemptyset(&ninguna);
  sigfillset(&predeterminadas);
  posix_spawnattr_setsigmask(&atributos, &ninguna);
  posix_spawnattr_setsigdefault(&atributos, &predeterminadas);
  // Its own session: the caller's terminal, or a kill of the caller's
  // process group, does not stop it half-way.
  posix_spawnattr_setflags(&atributos,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  // posix_spawn returns the error number itself; errno is not consulted.
  const int error =
      ::posix_spawn(&pid, ruta.constData(), &acciones, &atributos, argumentos, variables.data());
  posix_spawn_file_actions_destroy(&acciones);
  posix_spawnattr_destroy(&atributos);
  if (error != 0) {
    return QStringLiteral("no se puede iniciar «%1»: %2").arg(programa, RazonSistema(error));
  }
  return {};
}
