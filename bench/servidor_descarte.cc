// A minimal SMTP server that accepts every message and throws it away, so
// that a benchmark measures the client, not the server. Listens on a free
// port of 127.0.0.1, prints "PUERTO <n>" and serves one connection at a time
// until its standard input closes. No TLS, no AUTH.
//
//   servidor_descarte [DESTINATARIOS]
//
// With DESTINATARIOS, every RCPT past that many in one transaction gets
// "452 4.5.3 Too many recipients", as a server with a recipient limit
// answers. Writes "CONEXION" and "MAIL" on standard error as they happen, so
// that a benchmark counts connections and transactions.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool Enviar(int s, const std::string& texto) {
  return ::send(s, texto.data(), texto.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(texto.size());
}

// Serves one client: commands line by line, DATA in large reads until the
// lone dot.
void Atender(int s, long limite) {
  std::fputs("CONEXION\n", stderr);
  long destinatarios = 0;
  if (!Enviar(s, "220 descarte ESMTP\r\n")) return;
  std::string pendiente;
  std::vector<char> bufer(1 << 20);
  bool enDatos = false;
  std::string salida;
  for (;;) {
    const ssize_t n = ::recv(s, bufer.data(), bufer.size(), 0);
    if (n <= 0) return;
    pendiente.append(bufer.data(), static_cast<size_t>(n));
    for (;;) {
      if (enDatos) {
        const size_t fin = pendiente.find("\r\n.\r\n");
        if (fin == std::string::npos) {
          // Keep only what may begin the terminator.
          if (pendiente.size() > 4) pendiente.erase(0, pendiente.size() - 4);
          break;
        }
        pendiente.erase(0, fin + 5);
        enDatos = false;
        salida += "250 2.0.0 descartado\r\n";
        continue;
      }
      const size_t fin = pendiente.find("\r\n");
      if (fin == std::string::npos) break;
      const std::string linea = pendiente.substr(0, fin);
      pendiente.erase(0, fin + 2);
      std::string orden = linea.substr(0, 4);
      for (char& c : orden) c = static_cast<char>(toupper(c));
      std::string respuesta = "250 OK\r\n";
      if (orden == "MAIL") {
        std::fputs("MAIL\n", stderr);
        destinatarios = 0;
      } else if (orden == "RCPT" && limite > 0 && ++destinatarios > limite) {
        respuesta = "452 4.5.3 Too many recipients\r\n";
      }
      if (orden == "EHLO") {
        respuesta = "250-descarte\r\n250-PIPELINING\r\n250-8BITMIME\r\n250 SIZE 0\r\n";
      } else if (orden == "DATA") {
        respuesta = "354 adelante\r\n";
        enDatos = true;
        // The client's data may start right after the command.
        pendiente.insert(0, "\r\n");
      } else if (orden == "QUIT") {
        Enviar(s, salida + "221 adios\r\n");
        return;
      }
      salida += respuesta;
    }
    // The replies to what one read brought go out together, as a server
    // that supports PIPELINING sends them: one reply per segment would meet
    // Nagle's algorithm and the client's delayed acknowledgement.
    if (!salida.empty() && !Enviar(s, salida)) return;
    salida.clear();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long limite = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
  const int servidor = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in direccion{};
  direccion.sin_family = AF_INET;
  direccion.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t largo = sizeof direccion;
  if (::bind(servidor, reinterpret_cast<sockaddr*>(&direccion), sizeof direccion) != 0 ||
      ::listen(servidor, 16) != 0 ||
      ::getsockname(servidor, reinterpret_cast<sockaddr*>(&direccion), &largo) != 0) {
    std::perror("servidor_descarte");
    return 1;
  }
  std::printf("PUERTO %d\n", ntohs(direccion.sin_port));
  std::fflush(stdout);
  for (;;) {
    pollfd fds[2] = {{servidor, POLLIN, 0}, {0, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) {
      char c;
      if (::read(0, &c, 1) <= 0) return 0;
    }
    if (fds[0].revents & POLLIN) {
      const int cliente = ::accept(servidor, nullptr, nullptr);
      if (cliente >= 0) {
        Atender(cliente, limite);
        ::close(cliente);
      }
    }
  }
}
