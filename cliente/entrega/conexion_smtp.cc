#include "cliente/entrega/conexion_smtp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QUrl>
#include <cerrno>
#include <string>

namespace {

int Milisegundos(ConexionSmtp::Reloj::time_point limite) {
  const auto queda =
      std::chrono::duration_cast<std::chrono::milliseconds>(limite - ConexionSmtp::Reloj::now())
          .count();
  // Zero means the deadline has passed; less than a whole millisecond also counts as passed. The
  // cap keeps a far deadline within the int that poll() takes.
  return queda <= 0 ? 0 : static_cast<int>(std::min<long long>(queda, 1 << 30));
}

// poll() on one descriptor until `limite`; whether it became ready.
bool EsperarListo(int socket, short eventos, ConexionSmtp::Reloj::time_point limite) {
  pollfd p{socket, eventos, 0};
  for (;;) {
    // Worked out again on each turn, so that a wait interrupted by a signal does not start the
    // full time over.
    const int espera = Milisegundos(limite);
    if (espera == 0) return false;
    const int listo = ::poll(&p, 1, espera);
    // Errors and hang-ups also count as ready; the socket call that follows finds out which it
    // was.
    if (listo > 0) return true;
    if (listo == 0) return false;
    if (errno != EINTR) throw FalloRed{FalloRed::Tipo::Cortada, 0, errno, {}};
  }
}

// A numeric address with its port, "[::1]:25" or "127.0.0.1:25".
QString TextoDireccion(const addrinfo& a) {
  char texto[INET6_ADDRSTRLEN] = "";
  int puerto = 0;
  if (a.ai_family == AF_INET6) {
    const auto* d = reinterpret_cast<const sockaddr_in6*>(a.ai_addr);
    ::inet_ntop(AF_INET6, &d->sin6_addr, texto, sizeof texto);
    puerto = ntohs(d->sin6_port);
    return QStringLiteral("[%1]:%2").arg(QString::fromLatin1(texto)).arg(puerto);
  }
  const auto* d = reinterpret_cast<const sockaddr_in*>(a.ai_addr);
  ::inet_ntop(AF_INET, &d->sin_addr, texto, sizeof texto);
  puerto = ntohs(d->sin_port);
  return QStringLiteral("%1:%2").arg(QString::fromLatin1(texto)).arg(puerto);
}

// OpenSSL's reason for the last failure, emptying its queue.
std::string RazonTls() {
  std::string razon;
  // The oldest error comes first and is the one kept. The loop still drains the rest, or a later
  // failure would report a stale reason.
  while (const unsigned long e = ERR_get_error()) {
    if (razon.empty()) {
      const char* texto = ERR_reason_error_string(e);
      razon = texto != nullptr ? texto : "error " + std::to_string(ERR_GET_REASON(e));
    }
  }
  return razon.empty() ? std::string("fallo de TLS") : razon;
}

QString TextoNombre(X509_NAME* nombre) {
  if (nombre == nullptr) return {};
  BIO* bio = BIO_new(BIO_s_mem());
  // Without ESC_MSB, bytes above 127 are not escaped, so accented names stay readable as UTF-8.
  X509_NAME_print_ex(bio, nombre, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
  char* datos = nullptr;
  const long largo = BIO_get_mem_data(bio, &datos);
  // Copied here because `datos` points into the BIO's own memory, freed on the next line.
  QString texto = QString::fromUtf8(datos, static_cast<qsizetype>(largo));
  BIO_free(bio);
  return texto;
}

QString TextoFecha(const ASN1_TIME* fecha) {
  tm t{};
  // A missing or malformed date gives an empty text.
  if (fecha == nullptr || ASN1_TIME_to_tm(fecha, &t) != 1) return {};
  char texto[32];
  std::strftime(texto, sizeof texto, "%Y-%m-%d %H:%M:%S UTC", &t);
  return QString::fromLatin1(texto);
}

}  // namespace

ConexionSmtp::~ConexionSmtp() { Cerrar(); }

QString ConexionSmtp::Conectar(const QString& servidor, int puerto, int segundos) {
  Cerrar();
  const QByteArray nombre =
      QUrl::toAce(servidor).isEmpty() ? servidor.toUtf8() : QUrl::toAce(servidor);
  ResultadoResolucion resuelto =
      Resolver(nombre, puerto, Reloj::now() + std::chrono::seconds(segundos), resolutor_);
  if (resuelto.Codigo != 0) {
    throw FalloRed{FalloRed::Tipo::Resolucion, resuelto.Codigo, resuelto.Errno, {}};
  }
  addrinfo* direcciones = resuelto.Lista.release();
  FalloRed ultimo{FalloRed::Tipo::Conexion, 0, ECONNREFUSED, {}};
  for (const addrinfo* a = direcciones; a != nullptr; a = a->ai_next) {
    const int s =
        ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0) {
      ultimo = FalloRed{FalloRed::Tipo::Conexion, 0, errno, {}};
      continue;
    }
    int error = 0;
    if (::connect(s, a->ai_addr, a->ai_addrlen) != 0) error = errno;
    if (error == EINPROGRESS) {
      error = 0;
      if (!EsperarListo(s, POLLOUT, Reloj::now() + std::chrono::seconds(segundos))) {
        ::close(s);
        ultimo = FalloRed{FalloRed::Tipo::Tiempo, 0, ETIMEDOUT, {}};
        continue;
      }
      socklen_t largo = sizeof error;
      ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &largo);
    }
    if (error != 0) {
      ::close(s);
      ultimo = FalloRed{FalloRed::Tipo::Conexion, 0, error, {}};
      continue;
    }
    // Commands are short and each waits for its reply: Nagle's delay would
    // only add a round trip's worth of waiting to a pipelined group.
    const int si = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &si, sizeof si);
    socket_ = s;
    const QString direccion = TextoDireccion(*a);
    ::freeaddrinfo(direcciones);
    return direccion;
  }
  ::freeaddrinfo(direcciones);
  throw ultimo;
}

void ConexionSmtp::Preparado(bool hecho, const char* paso) {
  if (hecho && pasoFallido_ != paso) return;
  // A step left undone would weaken the check without a word (a name not
  // set is a name not checked): the session must not go on.
  throw FalloRed{FalloRed::Tipo::Tls, 0, 0, std::string(paso) + ": " + RazonTls()};
}

void ConexionSmtp::IniciarTls(const QString& servidor, const QByteArray& ca,
                              Reloj::time_point limite) {
  contexto_ = SSL_CTX_new(TLS_client_method());
  Preparado(contexto_ != nullptr, "SSL_CTX_new");
  Preparado(SSL_CTX_set_min_proto_version(contexto_, TLS1_2_VERSION) == 1,
            "SSL_CTX_set_min_proto_version");
  // A server that closes without close_notify has still said all it had to.
  // Renegotiation would let a peer change the session's keys and
  // certificate after the checks.
  SSL_CTX_set_options(contexto_, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
  const int cargado = ca.isEmpty()
                          ? SSL_CTX_set_default_verify_paths(contexto_)
                          : SSL_CTX_load_verify_locations(contexto_, ca.constData(), nullptr);
  Preparado(cargado == 1,
            ca.isEmpty() ? "SSL_CTX_set_default_verify_paths" : "SSL_CTX_load_verify_locations");
  // The chain and the name are checked during the handshake but judged after
  // it (SSL_get_verify_result), so that a refused server still gets QUIT.
  SSL_CTX_set_verify(contexto_, SSL_VERIFY_NONE, nullptr);
  tls_ = SSL_new(contexto_);
  Preparado(tls_ != nullptr, "SSL_new");
  const QByteArray nombre =
      QUrl::toAce(servidor).isEmpty() ? servidor.toUtf8() : QUrl::toAce(servidor);
  X509_VERIFY_PARAM* parametros = SSL_get0_param(tls_);
  // The CN is a display name, not an identity (RFC 6125, 6.4.4).
  X509_VERIFY_PARAM_set_hostflags(
      parametros, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  in6_addr ip;
  if (::inet_pton(AF_INET, nombre.constData(), &ip) == 1 ||
      ::inet_pton(AF_INET6, nombre.constData(), &ip) == 1) {
    Preparado(X509_VERIFY_PARAM_set1_ip_asc(parametros, nombre.constData()) == 1,
              "X509_VERIFY_PARAM_set1_ip_asc");
  } else {
    Preparado(SSL_set1_host(tls_, nombre.constData()) == 1, "SSL_set1_host");
    Preparado(SSL_set_tlsext_host_name(tls_, nombre.constData()) == 1, "SSL_set_tlsext_host_name");
  }
  Preparado(SSL_set_fd(tls_, socket_) == 1, "SSL_set_fd");
  for (;;) {
    const int r = SSL_connect(tls_);
    if (r == 1) break;
    EsperarTls(r, limite);
  }
  LeerCertificado();
  if (certificado_.Verificacion != X509_V_OK) {
    throw FalloRed{FalloRed::Tipo::Certificado, certificado_.Verificacion, 0,
                   certificado_.TextoVerificacion.toStdString()};
  }
}

void ConexionSmtp::LeerCertificado() {
  certificado_ = DatosCertificado{};
  certificado_.Version = QString::fromLatin1(SSL_get_version(tls_));
  certificado_.Cifrado = QString::fromLatin1(SSL_get_cipher_name(tls_));
  X509* certificado = SSL_get0_peer_certificate(tls_);
  long verificacion = SSL_get_verify_result(tls_);
  // Without a certificate there is nothing that was verified.
  if (certificado == nullptr && verificacion == X509_V_OK) {
    verificacion = X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT;
  }
  certificado_.Verificacion = static_cast<int>(verificacion);
  certificado_.TextoVerificacion = QString::fromLatin1(X509_verify_cert_error_string(verificacion));
  // Version, cipher and verification result are already filled in; the names and date stay empty.
  if (certificado == nullptr) return;
  certificado_.Sujeto = TextoNombre(X509_get_subject_name(certificado));
  certificado_.Emisor = TextoNombre(X509_get_issuer_name(certificado));
  certificado_.Caducidad = TextoFecha(X509_get0_notAfter(certificado));
}

void ConexionSmtp::EsperarTls(int resultado, Reloj::time_point limite) {
  const int error = SSL_get_error(tls_, resultado);
  switch (error) {
    case SSL_ERROR_WANT_READ:
      Esperar(POLLIN, limite);
      return;
    case SSL_ERROR_WANT_WRITE:
      Esperar(POLLOUT, limite);
      return;
    case SSL_ERROR_ZERO_RETURN:
      ERR_clear_error();
      throw FalloRed{FalloRed::Tipo::Cortada, 0, 0, {}};
    case SSL_ERROR_SYSCALL: {
      // The *_ex calls return 0 on any failure, so the result cannot tell an
      // end of file from a reset: errno can (an end of file under
      // SSL_OP_IGNORE_UNEXPECTED_EOF is SSL_ERROR_ZERO_RETURN, not this).
      const int numero = errno;
      ERR_clear_error();
      throw FalloRed{FalloRed::Tipo::Cortada, 0, numero, {}};
    }
    default:
      throw FalloRed{FalloRed::Tipo::Tls, 0, 0, RazonTls()};
  }
}

void ConexionSmtp::Esperar(short eventos, Reloj::time_point limite) {
  // Waiting for the server with nothing to send, the acknowledgement of what
  // it says next goes at once rather than after the delayed-ack timer: a
  // server under Nagle's algorithm holds its next small write until then,
  // which cost some 40 ms at each transaction of a long list split at the
  // server's limit. Not lasting, so it is asked for before every wait.
  if (eventos == POLLIN) {
    const int si = 1;
    ::setsockopt(socket_, IPPROTO_TCP, TCP_QUICKACK, &si, sizeof si);
  }
  if (!EsperarListo(socket_, eventos, limite)) throw FalloRed{FalloRed::Tipo::Tiempo, 0, 0, {}};
}

std::size_t ConexionSmtp::Escribir(std::string_view datos, Reloj::time_point limite) {
  for (;;) {
    if (tls_ != nullptr) {
      std::size_t escritos = 0;
      errno = 0;
      const int r = SSL_write_ex(tls_, datos.data(), datos.size(), &escritos);
      if (r == 1) return escritos;
      EsperarTls(r, limite);
      continue;
    }
    const ssize_t n = ::send(socket_, datos.data(), datos.size(), MSG_NOSIGNAL);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
      Esperar(POLLOUT, limite);
    } else if (errno != EINTR) {
      throw FalloRed{FalloRed::Tipo::Cortada, 0, errno, {}};
    }
  }
}

std::size_t ConexionSmtp::Recibir(char* bufer, std::size_t capacidad, Reloj::time_point limite) {
  for (;;) {
    if (tls_ != nullptr) {
      std::size_t leidos = 0;
      errno = 0;
      const int r = SSL_read_ex(tls_, bufer, capacidad, &leidos);
      if (r == 1) return leidos;
      EsperarTls(r, limite);
      continue;
    }
    const ssize_t n = ::recv(socket_, bufer, capacidad, 0);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) throw FalloRed{FalloRed::Tipo::Cortada, 0, 0, {}};
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      Esperar(POLLIN, limite);
    } else if (errno != EINTR) {
      throw FalloRed{FalloRed::Tipo::Cortada, 0, errno, {}};
    }
  }
}

// Tells, without waiting, whether an idle connection still looks usable. It belongs between
// exchanges, because a reply waiting to be read makes it answer false.
bool ConexionSmtp::Vigente() {
  if (socket_ < 0) return false;
  pollfd p{socket_, POLLIN, 0};
  if (::poll(&p, 1, 0) == 0) return true;
  char bufer[512];
  // On a plain socket, readable while idle means closed or unexpected data; neither leaves a
  // connection to reuse.
  if (tls_ == nullptr) return false;
  // Readable with nothing for us: TLS's own records (session tickets).
  std::size_t leidos = 0;
  const int r = SSL_read_ex(tls_, bufer, sizeof bufer, &leidos);
  // Application data nobody asked for has now been consumed, so the exchange could no longer be
  // followed.
  if (r == 1) return false;
  const bool vigente = SSL_get_error(tls_, r) == SSL_ERROR_WANT_READ;
  // Leaves no error queued that a later failure would report as its own.
  ERR_clear_error();
  return vigente;
}

void ConexionSmtp::Adoptar(int socket) {
  Cerrar();
  socket_ = socket;
}

// Can be called repeatedly, as each member is reset once released. The socket is closed separately
// because SSL_set_fd does not hand over its ownership.
void ConexionSmtp::Cerrar() {
  if (tls_ != nullptr) {
    SSL_free(tls_);
    tls_ = nullptr;
  }
  if (contexto_ != nullptr) {
    SSL_CTX_free(contexto_);
    contexto_ = nullptr;
  }
  if (socket_ >= 0) {
    ::close(socket_);
    socket_ = -1;
  }
  // Keeps the next connection from showing the previous server's certificate.
  certificado_ = DatosCertificado{};
}
