#include "mail/transporte_smtp.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSysInfo>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "mail/errores_correo.h"
#include "mail/proceso.h"
#include "mail/respuesta_smtp.h"
#include "mail/sistema.h"

namespace {

struct LiberarCurl {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Curl = std::unique_ptr<CURL, LiberarCurl>;

// The commands whose replies the transport tells apart.
enum class OrdenSmtp { Otra, Ehlo, StartTls, Auth, Mail, Rcpt, Data, FinDatos, Quit };

// What the server said during libcurl's part of the conversation (greeting,
// EHLO, STARTTLS, AUTH, QUIT), as ObservarConversacion sees it, and the first
// failure of the whole delivery. Only the verb of AUTH is kept, never its
// arguments or the lines that follow it.
struct Conversacion {
  OrdenSmtp Orden = OrdenSmtp::Otra;  // the command the next reply answers
  LectorRespuestasSmtp Respuestas;
  int CodigoFallo = 0;  // first reply of 4xx or 5xx, QUIT's excepted
  std::string TextoFallo;
  OrdenSmtp OrdenFallo = OrdenSmtp::Otra;
  std::string LineaFallo;  // the command refused, for the address of MAIL or RCPT
  bool Autenticado = false;
  bool EnAutenticacion = false;
  bool OfreceSize = false;  // the last EHLO listed SIZE

  void Fallo(const RespuestaSmtp& respuesta, OrdenSmtp orden, std::string linea) {
    CodigoFallo = respuesta.Codigo;
    TextoFallo = respuesta.Texto();
    OrdenFallo = orden;
    LineaFallo = std::move(linea);
  }
};

std::string Recortado(std::string texto) {
  while (!texto.empty() && (texto.back() == '\r' || texto.back() == '\n' || texto.back() == ' ')) {
    texto.pop_back();
  }
  return texto;
}

bool EmpiezaCon(std::string_view texto, const char* prefijo) {
  const std::size_t largo = std::strlen(prefijo);
  return texto.size() >= largo && strncasecmp(texto.data(), prefijo, largo) == 0;
}

OrdenSmtp ClaseDeOrden(std::string_view linea) {
  const std::string_view verbo = linea.substr(0, linea.find_first_of(" \r\n"));
  struct Verbo {
    const char* nombre;
    OrdenSmtp orden;
  };
  static constexpr Verbo kVerbos[] = {
      {"EHLO", OrdenSmtp::Ehlo}, {"STARTTLS", OrdenSmtp::StartTls}, {"AUTH", OrdenSmtp::Auth},
      {"MAIL", OrdenSmtp::Mail}, {"RCPT", OrdenSmtp::Rcpt},         {"DATA", OrdenSmtp::Data},
      {"QUIT", OrdenSmtp::Quit},
  };
  for (const Verbo& v : kVerbos) {
    if (verbo.size() == std::strlen(v.nombre) && EmpiezaCon(verbo, v.nombre)) return v.orden;
  }
  return OrdenSmtp::Otra;
}

void OrdenEnviada(Conversacion& c, const std::string& linea) {
  const OrdenSmtp orden = ClaseDeOrden(linea);
  if (orden == OrdenSmtp::Auth) {
    c.Orden = OrdenSmtp::Auth;
    c.EnAutenticacion = true;
  } else if (c.EnAutenticacion) {
    // A SASL continuation line: credentials, not a command.
  } else {
    c.Orden = orden;
    if (orden == OrdenSmtp::Ehlo) c.OfreceSize = false;
  }
}

void RespuestaRecibida(Conversacion& c, const RespuestaSmtp& respuesta) {
  if (c.Orden == OrdenSmtp::Ehlo) {
    for (const std::string& linea : respuesta.Lineas) {
      if (EmpiezaCon(linea, "SIZE")) c.OfreceSize = true;
    }
  }
  if (c.Orden == OrdenSmtp::Auth) {
    if (respuesta.Codigo == 334) return;  // the exchange goes on
    c.EnAutenticacion = false;
    if (respuesta.Codigo == 235) c.Autenticado = true;
  }
  if (respuesta.Codigo >= 400 && c.CodigoFallo == 0 && c.Orden != OrdenSmtp::Quit) {
    c.Fallo(respuesta, c.Orden, std::string());
  }
}

// libcurl's debug callback, kept on for the part of the conversation libcurl
// holds: it is the only way to see the server's replies there, for the
// descriptions of failures, AUTH's outcome and the SIZE extension.
int ObservarConversacion(CURL*, curl_infotype tipo, char* datos, size_t cuantos,
                         void* conversacion) {
  auto& c = *static_cast<Conversacion*>(conversacion);
  if (tipo == CURLINFO_HEADER_IN) {
    // A malformed reply is libcurl's to refuse; only whole replies count here.
    c.Respuestas.Agregar(std::string_view(datos, cuantos));
    RespuestaSmtp respuesta;
    for (auto estado = c.Respuestas.Siguiente(respuesta);
         estado == LectorRespuestasSmtp::Estado::Completa ||
         estado == LectorRespuestasSmtp::Estado::Ilegible;
         estado = c.Respuestas.Siguiente(respuesta)) {
      if (estado == LectorRespuestasSmtp::Estado::Completa) RespuestaRecibida(c, respuesta);
    }
    return 0;
  }
  if (tipo != CURLINFO_HEADER_OUT) return 0;
  // A call may carry several lines.
  const std::string bloque(datos, cuantos);
  std::size_t inicio = 0;
  while (inicio < bloque.size()) {
    std::size_t fin = bloque.find('\n', inicio);
    if (fin == std::string::npos) fin = bloque.size();
    const std::string linea = bloque.substr(inicio, fin - inicio);
    if (!Recortado(linea).empty()) OrdenEnviada(c, linea);
    inicio = fin + 1;
  }
  return 0;
}

// A network failure in our own part of the dialogue, as the libcurl code it
// corresponds to, so that it is described like libcurl's own.
struct FalloRed {
  CURLcode Codigo;
};

// MAIL, RCPT and DATA over the connection libcurl opened, secured and
// authenticated (connect-only). libcurl's own upload scans every byte of the
// message to escape lines that start with a dot, which costs more than
// composing it; here only the headers and note are dot-stuffed (a base64 body
// never starts a line with one) and the data goes out in large writes.
class DialogoSmtp {
 public:
  DialogoSmtp(CURL* curl, int segundos) : curl_(curl), milisegundos_(segundos * 1000) {
    curl_socket_t socket = CURL_SOCKET_BAD;
    curl_easy_getinfo(curl_, CURLINFO_ACTIVESOCKET, &socket);
    socket_ = socket;
  }

  // Sends `orden` and CRLF; returns the server's reply.
  RespuestaSmtp Orden(const std::string& orden) {
    Enviar(orden + "\r\n");
    return Respuesta();
  }

  void Enviar(std::string_view datos) {
    while (!datos.empty()) {
      size_t enviados = 0;
      const CURLcode r = curl_easy_send(curl_, datos.data(), datos.size(), &enviados);
      if (r == CURLE_AGAIN) {
        Esperar(POLLOUT);
        continue;
      }
      if (r != CURLE_OK) throw FalloRed{CURLE_SEND_ERROR};
      datos.remove_prefix(enviados);
    }
  }

  // The next reply. A reply that cannot be read ends the dialogue as a
  // malformed reply does in libcurl's part of it.
  RespuestaSmtp Respuesta() {
    RespuestaSmtp respuesta;
    for (;;) {
      switch (respuestas_.Siguiente(respuesta)) {
        case LectorRespuestasSmtp::Estado::Completa:
          return respuesta;
        case LectorRespuestasSmtp::Estado::Ilegible:
        case LectorRespuestasSmtp::Estado::Desmedida:
          throw FalloRed{CURLE_WEIRD_SERVER_REPLY};
        case LectorRespuestasSmtp::Estado::Incompleta:
          break;
      }
      char bufer[4096];
      size_t recibidos = 0;
      const CURLcode r = curl_easy_recv(curl_, bufer, sizeof bufer, &recibidos);
      if (r == CURLE_AGAIN) {
        Esperar(POLLIN);
        continue;
      }
      if (r != CURLE_OK || recibidos == 0) throw FalloRed{CURLE_RECV_ERROR};
      respuestas_.Agregar(std::string_view(bufer, recibidos));
    }
  }

  // Ends the connection at once, without QUIT: after a timeout or in the
  // middle of the data, where the server would take QUIT as more data.
  void Cortar() { ::shutdown(static_cast<int>(socket_), SHUT_RDWR); }

 private:
  void Esperar(short eventos) {
    pollfd p{static_cast<int>(socket_), eventos, 0};
    int listo;
    do {
      listo = ::poll(&p, 1, milisegundos_);
    } while (listo < 0 && errno == EINTR);
    if (listo == 0) throw FalloRed{CURLE_OPERATION_TIMEDOUT};
    if (listo < 0) throw FalloRed{CURLE_RECV_ERROR};
  }

  CURL* curl_;
  int milisegundos_;
  curl_socket_t socket_ = CURL_SOCKET_BAD;
  LectorRespuestasSmtp respuestas_;
};

QString RazonRed(long error) {
  switch (error) {
    case ECONNREFUSED:
      return QStringLiteral("conexión rechazada");
    case ETIMEDOUT:
      return QStringLiteral("se agotó el tiempo de espera");
    case ENETUNREACH:
      return QStringLiteral("la red es inaccesible");
    case EHOSTUNREACH:
      return QStringLiteral("la máquina es inaccesible");
    case ECONNRESET:
      return QStringLiteral("el servidor cortó la conexión");
    default:
      return error == 0 ? QStringLiteral("el servidor es inaccesible") : RazonSistema(int(error));
  }
}

ClaseFallo ClaseDeCodigo(int codigo) {
  return codigo >= 400 && codigo < 500 ? ClaseFallo::Temporal : ClaseFallo::Permanente;
}

// Removes what is between "<" and ">" to get the address of a MAIL or RCPT.
QString DireccionDeOrden(const std::string& orden) {
  const std::size_t abre = orden.find('<');
  const std::size_t cierra = orden.find('>', abre == std::string::npos ? 0 : abre);
  if (abre == std::string::npos || cierra == std::string::npos) return {};
  return QString::fromStdString(orden.substr(abre + 1, cierra - abre - 1));
}

// The EHLO name: this machine's name when it is a usable host name.
QByteArray NombreEhlo() {
  const QByteArray maquina = QSysInfo::machineHostName().toLatin1();
  if (maquina.isEmpty()) return "localhost";
  for (char c : maquina) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return "localhost";
  }
  return maquina;
}

}  // namespace

QByteArray LeerClave(const QString& orden, int segundos) {
  const ResultadoProceso r = EjecutarProceso({"/bin/sh", "-c", orden.toUtf8()}, nullptr, segundos);
  QByteArray salida = r.Salida;
  const qsizetype salto = salida.indexOf('\n');
  QByteArray clave = salto < 0 ? salida : salida.left(salto);
  salida.fill('\0');
  if (clave.endsWith('\r')) clave.chop(1);
  QString motivo;
  if (r.ErrorInicio != 0) {
    motivo = QStringLiteral("no se puede ejecutar /bin/sh: %1").arg(RazonSistema(r.ErrorInicio));
  } else {
    motivo = MotivoFallo(r, segundos);
    if (motivo.isEmpty() && !clave.isEmpty()) return clave;
    if (motivo.isEmpty()) motivo = QStringLiteral("no dio ninguna contraseña");
  }
  clave.fill('\0');
  throw ErrorEjecucion(kErrorCorreoClave,
                       QStringLiteral("No se ha podido obtener la contraseña: la orden de "
                                      "«clave_comando» %1")
                           .arg(motivo));
}

struct TransporteSmtp::Impl {
  ConfiguracionCorreo Config;
  std::string Url;
  QByteArray Clave;
  bool ClaveLeida = false;

  ~Impl() { Clave.fill('\0'); }

  bool ExigeTls() const {
    return Config.TipoTransporte == ConfiguracionCorreo::Tipo::Smtps || Config.TlsObligatorio ||
           !Config.Usuario.isEmpty();
  }

  Curl Preparar(Conversacion& conversacion, char* errorCurl) {
    Curl curl(curl_easy_init());
    if (!curl) {
      throw ErrorEjecucion(kErrorCorreoSmtp, QStringLiteral("No se puede iniciar libcurl"));
    }
    CURL* c = curl.get();
    const long segundos = Config.TiempoEspera;
    curl_easy_setopt(c, CURLOPT_URL, Url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, segundos);
    // Without this, libcurl waits two minutes for the reply to QUIT after a
    // failure.
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, segundos);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, segundos);
    curl_easy_setopt(c, CURLOPT_USE_SSL, ExigeTls() ? CURLUSESSL_ALL : CURLUSESSL_TRY);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!Config.TlsCa.isEmpty()) {
      curl_easy_setopt(c, CURLOPT_CAINFO, RutaLocal(Config.TlsCa).constData());
    }
    if (!Config.Usuario.isEmpty()) {
      curl_easy_setopt(c, CURLOPT_USERNAME, Config.Usuario.toUtf8().constData());
      curl_easy_setopt(c, CURLOPT_PASSWORD, Clave.constData());
    }
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorCurl);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, ObservarConversacion);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &conversacion);
    return curl;
  }

  // Turns a failed transfer into the operator's description.
  [[noreturn]] void Fallar(CURL* c, CURLcode codigo, const Conversacion& conv,
                           const char* errorCurl) const {
    const QString destino = Config.Destino();
    if (conv.CodigoFallo != 0) {
      const QString respuesta = QString::fromStdString(conv.TextoFallo);
      const ClaseFallo clase = ClaseDeCodigo(conv.CodigoFallo);
      const OrdenSmtp orden = conv.OrdenFallo;
      const QString direccion = DireccionDeOrden(conv.LineaFallo);
      if (orden == OrdenSmtp::Auth) {
        throw ErrorEjecucion(kErrorCorreoAutenticacion,
                             QStringLiteral("El servidor %1 rechazó el usuario «%2» o su "
                                            "contraseña: %3")
                                 .arg(destino, Config.Usuario, respuesta),
                             clase);
      }
      // A size declared in MAIL and refused: the message is too large.
      if (orden == OrdenSmtp::Mail && conv.CodigoFallo == 552) {
        throw ErrorEjecucion(
            kErrorCorreoMensajeRechazado,
            QStringLiteral("El servidor %1 rechazó el mensaje: %2").arg(destino, respuesta), clase);
      }
      if (orden == OrdenSmtp::Mail) {
        throw ErrorEjecucion(kErrorCorreoRemitenteRechazado,
                             QStringLiteral("El servidor %1 rechazó al remitente <%2>: %3")
                                 .arg(destino, direccion, respuesta),
                             clase);
      }
      if (orden == OrdenSmtp::Rcpt) {
        throw ErrorEjecucion(kErrorCorreoDestinatarioRechazado,
                             QStringLiteral("El servidor %1 rechazó al destinatario <%2>: %3")
                                 .arg(destino, direccion, respuesta),
                             clase);
      }
      if (orden == OrdenSmtp::Data || orden == OrdenSmtp::FinDatos) {
        throw ErrorEjecucion(
            kErrorCorreoMensajeRechazado,
            QStringLiteral("El servidor %1 rechazó el mensaje: %2").arg(destino, respuesta), clase);
      }
      if (orden == OrdenSmtp::StartTls) {
        throw ErrorEjecucion(
            kErrorCorreoTls,
            QStringLiteral("El servidor %1 no pudo iniciar TLS: %2").arg(destino, respuesta),
            clase);
      }
      throw ErrorEjecucion(
          kErrorCorreoSmtp,
          QStringLiteral("El servidor %1 respondió con un error: %2").arg(destino, respuesta),
          clase);
    }
    const QString detalle =
        QString::fromUtf8(errorCurl[0] ? errorCurl : curl_easy_strerror(codigo));
    long errorSistema = 0;
    curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &errorSistema);
    switch (codigo) {
      case CURLE_COULDNT_RESOLVE_HOST:
        throw ErrorEjecucion(kErrorCorreoConexion,
                             QStringLiteral("No se encuentra el servidor %1: el nombre «%2» no "
                                            "se puede resolver")
                                 .arg(destino, Config.Servidor),
                             ClaseFallo::Temporal);
      case CURLE_COULDNT_CONNECT:
        throw ErrorEjecucion(kErrorCorreoConexion,
                             QStringLiteral("No se puede conectar con el servidor %1: %2")
                                 .arg(destino, RazonRed(errorSistema)),
                             ClaseFallo::Temporal);
      case CURLE_OPERATION_TIMEDOUT:
        throw ErrorEjecucion(kErrorCorreoConexion,
                             QStringLiteral("El servidor %1 no respondió en %2 segundos")
                                 .arg(destino)
                                 .arg(Config.TiempoEspera),
                             ClaseFallo::Temporal);
      case CURLE_PEER_FAILED_VERIFICATION:
        throw ErrorEjecucion(kErrorCorreoTls,
                             QStringLiteral("El certificado del servidor %1 no es de confianza "
                                            "(%2); indique en «tls_ca» la autoridad que lo firma")
                                 .arg(destino, detalle));
      case CURLE_USE_SSL_FAILED:
        throw ErrorEjecucion(kErrorCorreoTls,
                             QStringLiteral("El servidor %1 no ofrece STARTTLS y el perfil exige "
                                            "TLS (hay «usuario» o «tls = obligatorio»)")
                                 .arg(destino));
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_CIPHER:
        throw ErrorEjecucion(kErrorCorreoTls,
                             QStringLiteral("No se puede establecer TLS con el servidor %1 (%2)")
                                 .arg(destino, detalle));
      case CURLE_LOGIN_DENIED:
        throw ErrorEjecucion(kErrorCorreoAutenticacion,
                             QStringLiteral("El servidor %1 no admite ningún método de "
                                            "autenticación disponible para «%2»")
                                 .arg(destino, Config.Usuario));
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
      case CURLE_GOT_NOTHING:
      case CURLE_WEIRD_SERVER_REPLY:
        throw ErrorEjecucion(
            kErrorCorreoConexion,
            QStringLiteral("El servidor %1 cortó la conexión (%2)").arg(destino, detalle),
            ClaseFallo::Temporal);
      default:
        throw ErrorEjecucion(
            kErrorCorreoSmtp,
            QStringLiteral("Fallo de SMTP con el servidor %1 (%2)").arg(destino, detalle),
            ClaseFallo::Temporal);
    }
  }

  void ComprobarAutenticacion(const Conversacion& conv) const {
    if (Config.Usuario.isEmpty() || conv.Autenticado) return;
    throw ErrorEjecucion(kErrorCorreoAutenticacion,
                         QStringLiteral("El servidor %1 no ofrece autenticación (AUTH) y el "
                                        "perfil da el usuario «%2»")
                             .arg(Config.Destino(), Config.Usuario));
  }
};

TransporteSmtp::TransporteSmtp(ConfiguracionCorreo configuracion)
    : impl_(std::make_unique<Impl>()) {
  // Once per process, before any handle; never undone, as handles may be
  // made until the program ends.
  static std::once_flag una;
  std::call_once(una, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  // CURLOPT_NOSIGNAL leaves SIGPIPE to us: a server that drops the connection
  // must give a failed send, not end the mailer.
  IgnorarSigpipe();
  impl_->Config = std::move(configuracion);
  const ConfiguracionCorreo& c = impl_->Config;
  const QString esquema =
      c.TipoTransporte == ConfiguracionCorreo::Tipo::Smtps ? QStringLiteral("smtps") : "smtp";
  const QString servidor = c.Servidor.contains(u':') ? u'[' + c.Servidor + u']' : c.Servidor;
  // The URL's path is the name libcurl gives in EHLO.
  impl_->Url = QStringLiteral("%1://%2:%3/%4")
                   .arg(esquema, servidor)
                   .arg(c.Puerto)
                   .arg(QString::fromLatin1(NombreEhlo()))
                   .toStdString();
}

TransporteSmtp::~TransporteSmtp() = default;

void TransporteSmtp::IniciarSesion() {
  if (!impl_->Config.Usuario.isEmpty() && !impl_->ClaveLeida) {
    impl_->Clave = LeerClave(impl_->Config.ClaveComando, impl_->Config.TiempoEspera);
    impl_->ClaveLeida = true;
  }
  Conversacion conversacion;
  char errorCurl[CURL_ERROR_SIZE] = "";
  Curl curl = impl_->Preparar(conversacion, errorCurl);
  // Connect-only stops after the greeting, EHLO, STARTTLS and AUTH; the
  // connection says QUIT when the handle is released.
  curl_easy_setopt(curl.get(), CURLOPT_CONNECT_ONLY, 1L);
  const CURLcode codigo = curl_easy_perform(curl.get());
  if (codigo != CURLE_OK) impl_->Fallar(curl.get(), codigo, conversacion, errorCurl);
  impl_->ComprobarAutenticacion(conversacion);
}

void TransporteSmtp::Entregar(const MensajeCompuesto& mensaje) {
  // Built before connecting: an attachment that cannot be read fails here.
  const std::unique_ptr<LectorMensaje> lector = mensaje.Abrir(FinLinea::Crlf, true);

  Conversacion conversacion;
  char errorCurl[CURL_ERROR_SIZE] = "";
  Curl curl = impl_->Preparar(conversacion, errorCurl);
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_CONNECT_ONLY, 1L);
  const CURLcode conexion = curl_easy_perform(c);
  if (conexion != CURLE_OK) impl_->Fallar(c, conexion, conversacion, errorCurl);
  impl_->ComprobarAutenticacion(conversacion);

  // One transaction: the first refusal ends it before DATA; libcurl says
  // QUIT when the handle is released, so the server drops the transaction.
  DialogoSmtp dialogo(c, impl_->Config.TiempoEspera);
  auto pedir = [&](const std::string& orden, int esperado, OrdenSmtp clase) {
    const RespuestaSmtp respuesta = dialogo.Orden(orden);
    if (respuesta.Codigo / 100 != esperado) {
      conversacion.Fallo(respuesta, clase, orden);
      impl_->Fallar(c, CURLE_OK, conversacion, errorCurl);
    }
  };
  try {
    std::string mail = "MAIL FROM:<" + mensaje.Remitente.toStdString() + ">";
    // SIZE lets the server refuse a message too large before its data.
    if (conversacion.OfreceSize) mail += " SIZE=" + std::to_string(lector->Tamano());
    pedir(mail, 2, OrdenSmtp::Mail);
    for (const QString& d : mensaje.Destinatarios) {
      const std::string rcpt = "RCPT TO:<" + d.toStdString() + ">";
      pedir(rcpt, 2, OrdenSmtp::Rcpt);
    }
    pedir("DATA", 3, OrdenSmtp::Data);
    std::vector<char> bloque(2 << 20);
    char ultimos[2] = {'\r', '\n'};
    try {
      while (const std::size_t n = lector->Leer(bloque.data(), bloque.size())) {
        dialogo.Enviar(std::string_view(bloque.data(), n));
        if (n >= 2) {
          ultimos[0] = bloque[n - 2];
          ultimos[1] = bloque[n - 1];
        } else {
          ultimos[0] = ultimos[1];
          ultimos[1] = bloque[0];
        }
      }
    } catch (const ErrorEjecucion&) {
      // An attachment failed: without the final dot the server drops it all.
      dialogo.Cortar();
      throw;
    }
    const bool conFinDeLinea = ultimos[0] == '\r' && ultimos[1] == '\n';
    pedir(conFinDeLinea ? "." : "\r\n.", 2, OrdenSmtp::FinDatos);
  } catch (const FalloRed& fallo) {
    dialogo.Cortar();
    impl_->Fallar(c, fallo.Codigo, conversacion, errorCurl);
  }
}
