#include "tests/support/servidor_smtp.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

extern char** environ;

namespace {

// Besides the start, this bounds each wait for a confirmation line and the wait in PuertoMudo.
constexpr auto kEsperaArranque = std::chrono::seconds(30);
constexpr auto kEsperaParada = std::chrono::seconds(5);

// The returned words are the values of the script's --modo option, so both sides must change
// together. Without a default label, compilers can warn when a new mode lacks its case; the last
// return covers values outside the enum.
const char* NombreModo(ServidorSmtp::Modo modo) {
  switch (modo) {
    case ServidorSmtp::Modo::Plano:
      return "plano";
    case ServidorSmtp::Modo::StartTls:
      return "starttls";
    case ServidorSmtp::Modo::Autenticacion:
      return "autenticacion";
    case ServidorSmtp::Modo::Oauth:
      return "oauth";
    case ServidorSmtp::Modo::Smtps:
      return "smtps";
    case ServidorSmtp::Modo::Basura:
      return "basura";
    case ServidorSmtp::Modo::BasuraSinFin:
      return "basura-sin-fin";
    case ServidorSmtp::Modo::SaludoSinFin:
      return "saludo-sin-fin";
  }
  return "plano";
}

// Reads from `fd` until `texto` holds `fin` or `limite` passes.
void LeerHasta(int fd, QByteArray& texto, char fin, std::chrono::steady_clock::time_point limite) {
  while (!texto.contains(fin)) {
    // The time left is worked out again on each turn, so interrupted polls and partial reads
    // cannot stretch the total wait. A remainder under one millisecond truncates to 0 and counts
    // as expired.
    const auto queda = std::chrono::duration_cast<std::chrono::milliseconds>(
        limite - std::chrono::steady_clock::now());
    if (queda.count() <= 0) return;
    pollfd p{fd, POLLIN, 0};
    const int listo = ::poll(&p, 1, static_cast<int>(queda.count()));
    if (listo < 0 && errno == EINTR) continue;
    if (listo <= 0) return;
    char bufer[256];
    // One read may take up to 256 bytes, including bytes beyond `fin`. End of file or an error
    // ends the wait early, so callers learn the outcome only by checking `texto`.
    const ssize_t n = ::read(fd, bufer, sizeof bufer);
    if (n <= 0) return;
    texto.append(bufer, n);
  }
}

}  // namespace

QByteArray ServidorSmtp::Recibido::Datos() const {
  QFile archivo(Ruta);
  if (!archivo.open(QIODevice::ReadOnly)) return {};
  return archivo.readAll();
}

ServidorSmtp::ServidorSmtp(Modo modo, const QString& nombreCertificado, int puerto,
                           const QStringList& opciones)
    : modo_(modo) {
  if (!directorio_.isValid()) throw std::runtime_error("no se puede crear el directorio temporal");
  QDir(directorio_.path()).mkpath("mensajes");
  // These arrays are named variables because argv and the spawn actions use pointers into them;
  // they must live until posix_spawn returns.
  const QByteArray mensajes = QFile::encodeName(directorio_.filePath("mensajes"));
  const QByteArray certificados = QFile::encodeName(directorio_.path());
  const QByteArray registro = QFile::encodeName(directorio_.filePath("servidor.log"));
  const QByteArray ordenes = QFile::encodeName(directorio_.filePath("ordenes.log"));
  const QByteArray nombre = nombreCertificado.toUtf8();

  // With O_CLOEXEC the child loses its copies of all four ends at exec, except the two that dup2
  // places on 0 and 1. Otherwise it would hold the write end of its own input and never see it
  // close.
  int entrada[2], salida[2];
  if (::pipe2(entrada, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (::pipe2(salida, O_CLOEXEC) != 0) {
    ::close(entrada[0]);
    ::close(entrada[1]);
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_adddup2(&acciones, entrada[0], 0);
  posix_spawn_file_actions_adddup2(&acciones, salida[1], 1);
  posix_spawn_file_actions_addopen(&acciones, 2, registro.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // The server must not inherit an ignored SIGPIPE or SIGTERM.
  posix_spawnattr_t atributos;
  posix_spawnattr_init(&atributos);
  sigset_t predeterminadas;
  sigemptyset(&predeterminadas);
  sigaddset(&predeterminadas, SIGPIPE);
  sigaddset(&predeterminadas, SIGTERM);
  posix_spawnattr_setsigdefault(&atributos, &predeterminadas);
  posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETSIGDEF);

  const QByteArray guion = CARTERO_GUION_SMTP;
  const QByteArray clave = kClave;
  const QByteArray numeroPuerto = QByteArray::number(puerto);
  std::vector<const char*> argv = {"/usr/bin/python3",
                                   guion.constData(),
                                   "--modo",
                                   NombreModo(modo),
                                   "--directorio",
                                   mensajes.constData(),
                                   "--certificados",
                                   certificados.constData(),
                                   "--usuario",
                                   kUsuario,
                                   "--clave",
                                   clave.constData(),
                                   "--registro",
                                   ordenes.constData(),
                                   "--nombre-certificado",
                                   nombre.constData(),
                                   "--puerto",
                                   numeroPuerto.constData()};
  // The strings are all stored before any pointer is taken, and `extra` stays alive through the
  // spawn.
  std::vector<QByteArray> extra;
  for (const QString& opcion : opciones) extra.push_back(opcion.toUtf8());
  for (const QByteArray& opcion : extra) argv.push_back(opcion.constData());
  argv.push_back(nullptr);
  // posix_spawn returns the error number instead of setting errno, hence the test on `error`
  // below.
  const int error = ::posix_spawn(&pid_, argv[0], &acciones, &atributos,
                                  const_cast<char* const*>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&acciones);
  posix_spawnattr_destroy(&atributos);
  ::close(entrada[0]);
  ::close(salida[1]);
  // Stored before the error check so that Detener can close it on either path. With the child's
  // ends closed here, a server that dies gives end of file on salida_ and the start wait ends at
  // once.
  entrada_ = entrada[1];
  if (error != 0) {
    // A failed spawn leaves the pid unspecified; -1 makes Detener skip the wait. Detener is called
    // by hand because a constructor that throws never reaches its destructor.
    pid_ = -1;
    ::close(salida[0]);
    Detener();
    throw std::runtime_error("no se puede ejecutar /usr/bin/python3");
  }

  salida_ = salida[0];
  QByteArray leido;
  LeerHasta(salida_, leido, '\n', std::chrono::steady_clock::now() + kEsperaArranque);
  // For "PUERTO 2525\n", mid(7) is "2525\n" and the trimmed number 2525. Any other line, or none,
  // leaves puerto_ at 0 and counts as a failed start.
  if (leido.startsWith("PUERTO ")) puerto_ = leido.mid(7).trimmed().toInt();
  if (puerto_ <= 0) {
    Detener();
    // The log has to be read before the throw, because unwinding destroys directorio_ and removes
    // the file. Only its last 2000 bytes go into the message.
    QFile log(QFile::decodeName(registro));
    log.open(QIODevice::ReadOnly);
    throw std::runtime_error("el servidor SMTP de prueba no arrancó: " +
                             log.readAll().right(2000).toStdString());
  }
}

ServidorSmtp::~ServidorSmtp() { Detener(); }

// Can be called repeatedly and on a half-built object: each descriptor and the pid are reset to -1
// once released.
void ServidorSmtp::Detener() {
  // Closing the input comes first, as it is the request to stop; the wait below relies on it.
  if (entrada_ >= 0) {
    ::close(entrada_);
    entrada_ = -1;
  }
  if (salida_ >= 0) {
    ::close(salida_);
    salida_ = -1;
  }
  if (pid_ <= 0) return;
  const auto limite = std::chrono::steady_clock::now() + kEsperaParada;
  int estado = 0;
  // WNOHANG gives 0 while the child still runs. The pid once it has exited, or -1 on error, ends
  // the loop, and the exit status is not examined.
  while (::waitpid(pid_, &estado, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= limite) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &estado, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
}

QString ServidorSmtp::Url() const {
  return QStringLiteral("%1://127.0.0.1:%2")
      .arg(modo_ == Modo::Smtps ? QStringLiteral("smtps") : QStringLiteral("smtp"))
      .arg(puerto_);
}

// The four modes listed are those that use TLS; for the rest the path is empty.
QString ServidorSmtp::Certificado() const {
  return modo_ == Modo::StartTls || modo_ == Modo::Autenticacion || modo_ == Modo::Oauth ||
                 modo_ == Modo::Smtps
             ? directorio_.filePath("cert.pem")
             : QString();
}

QString ServidorSmtp::ClaveComando() {
  // The single quotes keep the spaces of kClave within one shell argument; this works as long as
  // kClave holds no single quote itself.
  return QStringLiteral("printf '%s\\n' '") + QString::fromUtf8(kClave) + u'\'';
}

std::vector<ServidorSmtp::Recibido> ServidorSmtp::Recibidos() const {
  std::vector<Recibido> recibidos;
  const QDir mensajes(directorio_.filePath("mensajes"));
  // Sorting is by file name, so the order of the result depends on the names the server gives the
  // files.
  for (const QString& nombre : mensajes.entryList({"*.eml"}, QDir::Files, QDir::Name)) {
    Recibido r;
    r.Ruta = mensajes.filePath(nombre);
    // The envelope sits beside the message: "1.eml" pairs with "1.sobre". If it cannot be opened,
    // the message is still listed with sender, recipients and user empty.
    QFile sobre(mensajes.filePath(QString(nombre).replace(".eml", ".sobre")));
    if (sobre.open(QIODevice::ReadOnly)) {
      for (const QString& linea : QString::fromUtf8(sobre.readAll()).split(u'\n')) {
        // The offsets are the prefix lengths, 5 for "MAIL " and "RCPT ", 8 for "USUARIO ".
        // Recipients accumulate, one per line.
        if (linea.startsWith("MAIL ")) r.Remitente = linea.mid(5);
        if (linea.startsWith("RCPT ")) r.Destinatarios.append(linea.mid(5));
        if (linea.startsWith("USUARIO ")) r.Usuario = linea.mid(8);
      }
    }
    recibidos.push_back(r);
  }
  return recibidos;
}

QStringList ServidorSmtp::Ordenes() const {
  QFile archivo(directorio_.filePath("ordenes.log"));
  if (!archivo.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(archivo.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

int ServidorSmtp::Conexiones() const {
  // count() matches whole lines, so only entries equal to "CONEXION" add up.
  return static_cast<int>(Ordenes().count(QStringLiteral("CONEXION")));
}

void ServidorSmtp::CerrarConexiones() {
  static constexpr char kOrden[] = "cerrar\n";
  // sizeof counts the final NUL, so 7 bytes are sent for "cerrar\n". A failed write returns -1,
  // which becomes a huge unsigned value in this comparison and also throws.
  if (::write(entrada_, kOrden, sizeof kOrden - 1) != sizeof kOrden - 1) {
    throw std::runtime_error("no se puede hablar con el servidor SMTP de prueba");
  }
  QByteArray leido;
  LeerHasta(salida_, leido, '\n', std::chrono::steady_clock::now() + kEsperaArranque);
  // The match is exact: an unread line from earlier, such as "retenido\n", would be taken as the
  // answer and make this throw.
  if (leido != "cerradas\n") {
    throw std::runtime_error("el servidor SMTP de prueba no cerró las conexiones");
  }
}

// Sends no command; it reads the line the server prints by itself on holding a message. Call it
// before any other method that waits on salida_.
void ServidorSmtp::EsperarRetenido() {
  QByteArray leido;
  LeerHasta(salida_, leido, '\n', std::chrono::steady_clock::now() + kEsperaArranque);
  if (leido != "retenido\n") {
    throw std::runtime_error("el servidor SMTP de prueba no retuvo ningún mensaje");
  }
}

// Returns as soon as the command is written, without reading a confirmation.
void ServidorSmtp::Soltar() {
  static constexpr char kOrden[] = "soltar\n";
  if (::write(entrada_, kOrden, sizeof kOrden - 1) != sizeof kOrden - 1) {
    throw std::runtime_error("no se puede hablar con el servidor SMTP de prueba");
  }
}

// `n` is a running total since the server started, not a number of further messages. For 3 the
// command is "esperar 3\n".
void ServidorSmtp::EsperarRecibidos(int n) {
  const QByteArray orden = "esperar " + QByteArray::number(n) + "\n";
  if (::write(entrada_, orden.constData(), static_cast<size_t>(orden.size())) != orden.size()) {
    throw std::runtime_error("no se puede hablar con el servidor SMTP de prueba");
  }
  QByteArray leido;
  LeerHasta(salida_, leido, '\n', std::chrono::steady_clock::now() + kEsperaArranque);
  if (leido != "recibidos\n") {
    throw std::runtime_error("el servidor SMTP de prueba no recibió los mensajes esperados");
  }
}

int PuertoCerrado() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in direccion{};
  direccion.sin_family = AF_INET;
  direccion.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel to choose a free one; getsockname then reads back which. If either call
  // fails the function returns 0.
  direccion.sin_port = 0;
  socklen_t largo = sizeof direccion;
  int puerto = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&direccion), sizeof direccion) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&direccion), &largo) == 0) {
    puerto = ntohs(direccion.sin_port);
  }
  ::close(s);
  return puerto;
}

PuertoMudo::PuertoMudo() {
  // Saves errno before close can change it, and releases the sockets here because the destructor
  // does not run when the constructor throws.
  auto fallar = [this](const char* que) {
    const int error = errno;
    if (ocupante_ >= 0) ::close(ocupante_);
    if (oyente_ >= 0) ::close(oyente_);
    throw std::runtime_error(std::string("PuertoMudo: ") + que + ": " + std::strerror(error));
  };
  oyente_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (oyente_ < 0) fallar("socket");
  sockaddr_in direccion{};
  direccion.sin_family = AF_INET;
  direccion.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t largo = sizeof direccion;
  // A backlog of 0 holds one completed connection; a SYN that finds the queue
  // full is dropped without a reply.
  if (::bind(oyente_, reinterpret_cast<sockaddr*>(&direccion), sizeof direccion) != 0 ||
      ::listen(oyente_, 0) != 0 ||
      ::getsockname(oyente_, reinterpret_cast<sockaddr*>(&direccion), &largo) != 0) {
    fallar("bind/listen");
  }
  puerto_ = ntohs(direccion.sin_port);
  ocupante_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // connect succeeds without any accept, since the kernel completes the handshake for a listening
  // socket.
  if (ocupante_ < 0 ||
      ::connect(ocupante_, reinterpret_cast<sockaddr*>(&direccion), sizeof direccion) != 0) {
    fallar("connect");
  }
  // The listener turns readable once that connection is in its queue: from
  // then on the queue is full.
  pollfd p{oyente_, POLLIN, 0};
  int listo;
  do {
    listo = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kEsperaArranque).count()));
  } while (listo < 0 && errno == EINTR);
  // poll does not set errno on a timeout, so it is set here for the text that `fallar` builds.
  if (listo == 0) errno = ETIMEDOUT;
  if (listo != 1) fallar("poll");
}

// Both descriptors are open here, as a constructor that failed to get either would have thrown.
PuertoMudo::~PuertoMudo() {
  ::close(ocupante_);
  ::close(oyente_);
}

Perfil PerfilPara(const ServidorSmtp& servidor, int segundos) {
  Perfil perfil;
  perfil.Poner("transporte", servidor.Url());
  perfil.Poner("remitente", "Cartero <cartero@example.org>");
  perfil.Poner("dominio", "equipo.example.org");
  perfil.Poner("tiempo_espera", QString::number(segundos));
  perfil.Poner("cola", "no");
  if (!servidor.Certificado().isEmpty()) perfil.Poner("tls_ca", servidor.Certificado());
  return perfil;
}

Perfil ConAutenticacion(Perfil perfil) {
  perfil.Poner("usuario", ServidorSmtp::kUsuario);
  perfil.Poner("clave_comando", ServidorSmtp::ClaveComando());
  return perfil;
}
