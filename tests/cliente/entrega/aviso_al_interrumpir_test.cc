#include "cliente/entrega/aviso_al_interrumpir.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <cstring>
#include <string>

namespace {

// Reads all a pipe holds once its writer is gone.
std::string LeerTodo(int fd) {
  std::string texto;
  char bufer[512];
  for (;;) {
    const ssize_t n = ::read(fd, bufer, sizeof bufer);
    if (n <= 0) return texto;
    texto.append(bufer, static_cast<std::size_t>(n));
  }
}

// A child stopped by a signal while the warning is armed says it on standard
// error and in the system log, and still dies by that signal; one that
// ignores the signal goes on and says nothing.
TEST(AvisoAlInterrumpir, LoDiceYMuereComoLaSenal) {
  struct Caso {
    const char* nombre;
    int senal;
    bool ignorada;
  };
  const Caso casos[] = {
      {"sigterm", SIGTERM, false},
      {"sigint", SIGINT, false},
      {"sighup ignorada", SIGHUP, true},
  };
  const QString texto = QStringLiteral("puede que ya lo tenga ñ");
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    QTemporaryDir carpeta;
    ASSERT_TRUE(carpeta.isValid());
    const QByteArray ruta = QFile::encodeName(carpeta.filePath("log"));
    const int registro = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un direccion{};
    direccion.sun_family = AF_UNIX;
    std::memcpy(direccion.sun_path, ruta.constData(), static_cast<std::size_t>(ruta.size()));
    ASSERT_EQ(0, ::bind(registro, reinterpret_cast<sockaddr*>(&direccion), sizeof direccion));
    int tubo[2];
    ASSERT_EQ(0, ::pipe(tubo));
    const pid_t hijo = ::fork();
    ASSERT_GE(hijo, 0);
    if (hijo == 0) {
      ::dup2(tubo[1], STDERR_FILENO);
      if (caso.ignorada) std::signal(caso.senal, SIG_IGN);
      const AvisoAlInterrumpir aviso(texto, true, ruta);
      ::raise(caso.senal);
      ::_exit(0);
    }
    ::close(tubo[1]);
    const std::string error = LeerTodo(tubo[0]);
    ::close(tubo[0]);
    int estado = 0;
    ASSERT_EQ(hijo, ::waitpid(hijo, &estado, 0));
    char datagrama[1024];
    const ssize_t n = ::recv(registro, datagrama, sizeof datagrama, MSG_DONTWAIT);
    ::close(registro);
    if (caso.ignorada) {
      EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0);
      EXPECT_EQ("", error);
      EXPECT_EQ(-1, n);
      continue;
    }
    ASSERT_TRUE(WIFSIGNALED(estado));
    EXPECT_EQ(caso.senal, WTERMSIG(estado));
    EXPECT_EQ(std::string(program_invocation_short_name) + ": " + texto.toStdString() + "\n",
              error);
    ASSERT_GT(n, 0);
    EXPECT_EQ("<20>cartero[" + std::to_string(hijo) + "]: " + texto.toStdString(),
              std::string(datagrama, static_cast<std::size_t>(n)));
  }
}

}  // namespace
