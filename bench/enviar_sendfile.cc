// The floor for an SMTP delivery: one sendfile() of a finished message (with
// no line starting with a dot) to a server, between the commands.
//
//   enviar_sendfile PUERTO MENSAJE
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Sends `orden` (when not empty) and reads one reply; true when it starts
// with `esperado`.
bool Dialogo(int s, const std::string& orden, const char* esperado) {
  if (!orden.empty() && ::send(s, orden.data(), orden.size(), 0) < 0) return false;
  char bufer[4096];
  std::string respuesta;
  for (;;) {
    // A reply ends with a line whose fourth character is a space.
    if (respuesta.size() >= 2 && respuesta.compare(respuesta.size() - 2, 2, "\r\n") == 0) {
      const size_t anterior = respuesta.rfind("\r\n", respuesta.size() - 3);
      const size_t inicio = anterior == std::string::npos ? 0 : anterior + 2;
      if (respuesta.size() - inicio > 3 && respuesta[inicio + 3] != '-') break;
    }
    const ssize_t n = ::recv(s, bufer, sizeof bufer, 0);
    if (n <= 0) return false;
    respuesta.append(bufer, static_cast<size_t>(n));
  }
  return respuesta.compare(0, std::strlen(esperado), esperado) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "uso: enviar_sendfile PUERTO MENSAJE\n");
    return 64;
  }
  const int archivo = ::open(argv[2], O_RDONLY);
  struct stat estado {};
  if (archivo < 0 || ::fstat(archivo, &estado) != 0) return 1;
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in direccion{};
  direccion.sin_family = AF_INET;
  direccion.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  direccion.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  if (::connect(s, reinterpret_cast<sockaddr*>(&direccion), sizeof direccion) != 0) return 1;
  if (!Dialogo(s, "", "220") || !Dialogo(s, "EHLO banco\r\n", "250") ||
      !Dialogo(s, "MAIL FROM:<banco@example.org>\r\n", "250") ||
      !Dialogo(s, "RCPT TO:<destino@example.org>\r\n", "250") || !Dialogo(s, "DATA\r\n", "354")) {
    return 1;
  }
  off_t desplazamiento = 0;
  while (desplazamiento < estado.st_size) {
    if (::sendfile(s, archivo, &desplazamiento, estado.st_size - desplazamiento) <= 0) return 1;
  }
  if (!Dialogo(s, "\r\n.\r\n", "250") || !Dialogo(s, "QUIT\r\n", "221")) return 1;
  return 0;
}
