#include "cliente/entrega/transporte_smtp.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cliente/entrega/proceso.h"
#include "cliente/entrega/respuesta_smtp.h"
#include "cliente/fallo_correo.h"
#include "common/descriptor.h"
#include "common/directorios.h"
#include "common/disco.h"
#include "common/error.h"

namespace {

struct LiberarCurl {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Curl = std::unique_ptr<CURL, LiberarCurl>;

// The commands whose replies the transport tells apart.
enum class OrdenSmtp { Otra, Ehlo, StartTls, Mail, Rcpt, Data, FinDatos, Quit };

// A peer whose bytes are not SMTP replies.
enum class FalloProtocolo { Ninguno, Ilegible, Desmedida };

// What the server said on the current connection, as far as the transport
// needs it: the extensions of the last EHLO and the failure being described.
// libcurl's part (greeting, EHLO, STARTTLS) is seen by ObservarConversacion.
struct Conversacion {
  OrdenSmtp Orden = OrdenSmtp::Otra;  // the command the next reply answers
  LectorRespuestasSmtp Respuestas;
  curl_socket_t Socket = CURL_SOCKET_BAD;
  int CodigoFallo = 0;  // first reply of 4xx or 5xx, QUIT's excepted
  std::string TextoFallo;
  OrdenSmtp OrdenFallo = OrdenSmtp::Otra;
  std::string LineaFallo;  // the command refused, for the address of MAIL or RCPT
  FalloProtocolo Protocolo = FalloProtocolo::Ninguno;
  std::string Ilegible;                 // the line that was not a reply, for the description
  bool OfreceSize = false;              // the last EHLO listed SIZE
  std::vector<std::string> Mecanismos;  // the last EHLO's AUTH, upper case

  void Fallo(const RespuestaSmtp& respuesta, OrdenSmtp orden, std::string linea) {
    CodigoFallo = respuesta.Codigo;
    TextoFallo = respuesta.Texto();
    OrdenFallo = orden;
    LineaFallo = std::move(linea);
  }
  void NoEsSmtp(FalloProtocolo cual, std::string_view linea) {
    if (Protocolo != FalloProtocolo::Ninguno) return;
    Protocolo = cual;
    Ilegible = std::string(linea);
  }
  // Forgets the failure of an earlier transaction on the same connection.
  void OlvidarFallo() {
    CodigoFallo = 0;
    TextoFallo.clear();
    OrdenFallo = OrdenSmtp::Otra;
    LineaFallo.clear();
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
      {"EHLO", OrdenSmtp::Ehlo}, {"STARTTLS", OrdenSmtp::StartTls}, {"MAIL", OrdenSmtp::Mail},
      {"RCPT", OrdenSmtp::Rcpt}, {"DATA", OrdenSmtp::Data},         {"QUIT", OrdenSmtp::Quit},
  };
  for (const Verbo& v : kVerbos) {
    if (verbo.size() == std::strlen(v.nombre) && EmpiezaCon(verbo, v.nombre)) return v.orden;
  }
  return OrdenSmtp::Otra;
}

// The mechanisms of an EHLO line "AUTH PLAIN LOGIN" (or the old "AUTH=...").
void LeerMecanismos(std::string_view linea, std::vector<std::string>& mecanismos) {
  if (!EmpiezaCon(linea, "AUTH") || linea.size() < 5 || (linea[4] != ' ' && linea[4] != '=')) {
    return;
  }
  std::size_t i = 5;
  while (i < linea.size()) {
    const std::size_t fin = std::min(linea.find(' ', i), linea.size());
    std::string nombre(linea.substr(i, fin - i));
    for (char& c : nombre) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!nombre.empty() &&
        std::find(mecanismos.begin(), mecanismos.end(), nombre) == mecanismos.end()) {
      mecanismos.push_back(std::move(nombre));
    }
    i = fin + 1;
  }
}

void RespuestaRecibida(Conversacion& c, const RespuestaSmtp& respuesta) {
  if (c.Orden == OrdenSmtp::Ehlo && respuesta.Codigo / 100 == 2) {
    c.OfreceSize = false;
    c.Mecanismos.clear();
    for (const std::string& linea : respuesta.Lineas) {
      if (EmpiezaCon(linea, "SIZE")) c.OfreceSize = true;
      LeerMecanismos(linea, c.Mecanismos);
    }
  }
  if (respuesta.Codigo >= 400 && c.CodigoFallo == 0 && c.Orden != OrdenSmtp::Quit) {
    c.Fallo(respuesta, c.Orden, std::string());
  }
}

// libcurl's debug callback, kept on for the part of the conversation libcurl
// holds: it is the only way to see the server's replies there, for the
// descriptions of failures and the extensions offered. libcurl waits for
// a reply as long as the server keeps talking, so a peer whose bytes are not
// replies (the wrong port, an endless reply) is cut off here, and the
// failure is described as such.
int ObservarConversacion(CURL*, curl_infotype tipo, char* datos, size_t cuantos,
                         void* conversacion) {
  auto& c = *static_cast<Conversacion*>(conversacion);
  if (tipo == CURLINFO_HEADER_IN) {
    c.Respuestas.Agregar(std::string_view(datos, cuantos));
    RespuestaSmtp respuesta;
    for (;;) {
      const auto estado = c.Respuestas.Siguiente(respuesta);
      if (estado == LectorRespuestasSmtp::Estado::Completa) {
        RespuestaRecibida(c, respuesta);
        continue;
      }
      if (estado == LectorRespuestasSmtp::Estado::Ilegible ||
          estado == LectorRespuestasSmtp::Estado::Desmedida) {
        c.NoEsSmtp(estado == LectorRespuestasSmtp::Estado::Ilegible ? FalloProtocolo::Ilegible
                                                                    : FalloProtocolo::Desmedida,
                   c.Respuestas.LineaIlegible());
        if (c.Socket != CURL_SOCKET_BAD) ::shutdown(static_cast<int>(c.Socket), SHUT_RDWR);
      }
      break;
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
    if (!Recortado(linea).empty()) c.Orden = ClaseDeOrden(linea);
    inicio = fin + 1;
  }
  return 0;
}

// Remembers the connection's socket, so that ObservarConversacion can cut it.
int AnotarSocket(void* conversacion, curl_socket_t socket, curlsocktype) {
  static_cast<Conversacion*>(conversacion)->Socket = socket;
  return CURL_SOCKOPT_OK;
}

// A network failure in our own part of the dialogue, as the libcurl code it
// corresponds to, so that it is described like libcurl's own.
struct FalloRed {
  CURLcode Codigo;
};

// Overwrites a secret before its memory is given back.
template <typename Texto>
void Borrar(Texto& texto) {
  std::fill(texto.begin(), texto.end(), '\0');
}

// The commands after libcurl's part (AUTH, MAIL, RCPT, DATA, RSET, QUIT) over
// the connection libcurl opened and secured (connect-only). libcurl's own
// upload scans every byte of the message to escape lines that start with a
// dot, which costs more than composing it; here only the headers and note
// are dot-stuffed (a base64 body never starts a line with one) and the data
// goes out in large writes.
class DialogoSmtp {
 public:
  DialogoSmtp(CURL* curl, int segundos, Conversacion& conversacion)
      : curl_(curl), milisegundos_(segundos * 1000), conversacion_(conversacion) {
    curl_socket_t socket = CURL_SOCKET_BAD;
    curl_easy_getinfo(curl_, CURLINFO_ACTIVESOCKET, &socket);
    socket_ = socket;
  }

  // Sends `orden` and CRLF, then overwrites the copy (it may hold a
  // credential); returns the server's reply.
  RespuestaSmtp Orden(std::string orden) {
    std::string linea;
    linea.reserve(orden.size() + 2);
    linea.append(orden).append("\r\n");
    Borrar(orden);
    try {
      Enviar(linea);
    } catch (const FalloRed&) {
      Borrar(linea);
      throw;
    }
    Borrar(linea);
    return Respuesta();
  }

  // Sends `datos`; a write that makes no progress for the timeout fails.
  void Enviar(std::string_view datos) {
    while (!datos.empty()) {
      size_t enviados = 0;
      const CURLcode r = curl_easy_send(curl_, datos.data(), datos.size(), &enviados);
      if (r == CURLE_AGAIN) {
        Esperar(POLLOUT, Reloj::now() + std::chrono::milliseconds(milisegundos_));
        continue;
      }
      if (r != CURLE_OK) throw FalloRed{CURLE_SEND_ERROR};
      datos.remove_prefix(enviados);
    }
  }

  // The next reply, whole within `milisegundos` (the timeout by default):
  // a server that trickles it or never ends it is given up. A reply that
  // cannot be read, or that passes the reader's limits, means the peer does
  // not speak SMTP.
  RespuestaSmtp Respuesta(int milisegundos = 0) {
    const auto limite =
        Reloj::now() + std::chrono::milliseconds(milisegundos > 0 ? milisegundos : milisegundos_);
    RespuestaSmtp respuesta;
    for (;;) {
      switch (respuestas_.Siguiente(respuesta)) {
        case LectorRespuestasSmtp::Estado::Completa:
          return respuesta;
        case LectorRespuestasSmtp::Estado::Ilegible:
          conversacion_.NoEsSmtp(FalloProtocolo::Ilegible, respuestas_.LineaIlegible());
          throw FalloRed{CURLE_WEIRD_SERVER_REPLY};
        case LectorRespuestasSmtp::Estado::Desmedida:
          conversacion_.NoEsSmtp(FalloProtocolo::Desmedida, {});
          throw FalloRed{CURLE_WEIRD_SERVER_REPLY};
        case LectorRespuestasSmtp::Estado::Incompleta:
          break;
      }
      char bufer[4096];
      size_t recibidos = 0;
      const CURLcode r = curl_easy_recv(curl_, bufer, sizeof bufer, &recibidos);
      if (r == CURLE_AGAIN) {
        Esperar(POLLIN, limite);
        continue;
      }
      if (r != CURLE_OK || recibidos == 0) throw FalloRed{CURLE_RECV_ERROR};
      respuestas_.Agregar(std::string_view(bufer, recibidos));
    }
  }

  // Whether the idle connection still stands: a server that closed it (an
  // idle timeout) has sent its end, or a 421, which makes it readable.
  bool Vigente() {
    pollfd p{static_cast<int>(socket_), POLLIN, 0};
    if (::poll(&p, 1, 0) == 0) return true;
    char bufer[512];
    size_t recibidos = 0;
    // Readable with nothing for us: TLS's own records.
    return curl_easy_recv(curl_, bufer, sizeof bufer, &recibidos) == CURLE_AGAIN;
  }

  // Ends the connection at once, without QUIT: after a timeout or in the
  // middle of the data, where the server would take QUIT as more data.
  void Cortar() { ::shutdown(static_cast<int>(socket_), SHUT_RDWR); }

 private:
  using Reloj = std::chrono::steady_clock;

  void Esperar(short eventos, Reloj::time_point limite) {
    pollfd p{static_cast<int>(socket_), eventos, 0};
    int listo;
    do {
      const auto queda =
          std::chrono::duration_cast<std::chrono::milliseconds>(limite - Reloj::now()).count();
      if (queda <= 0) throw FalloRed{CURLE_OPERATION_TIMEDOUT};
      listo = ::poll(&p, 1, static_cast<int>(queda));
    } while (listo < 0 && errno == EINTR);
    if (listo == 0) throw FalloRed{CURLE_OPERATION_TIMEDOUT};
    if (listo < 0) throw FalloRed{CURLE_RECV_ERROR};
  }

  CURL* curl_;
  int milisegundos_;
  Conversacion& conversacion_;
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

// A name for EHLO: the profile's `dominio`; else this host's fully
// qualified name (its name if dotted, or the canonical name it resolves to);
// else the sender's domain. Never a bare single label, which servers that
// check it refuse or score as spam.
QString NombreEhlo(const ConfiguracionCorreo& config) {
  if (!config.Dominio.isEmpty()) return config.Dominio;
  if (const QString maquina = NombreCompletoMaquina(); !maquina.isEmpty()) return maquina;
  const QString direccion = config.Remitente.Direccion;
  const QString dominio =
      QString::fromLatin1(QUrl::toAce(direccion.mid(direccion.lastIndexOf(u'@') + 1)));
  return EsNombreCompleto(dominio) ? dominio : QStringLiteral("localhost.localdomain");
}

// Printable ASCII of what a peer sent, at most 80 characters, for a
// description.
QString Muestra(std::string_view texto) {
  QString muestra;
  for (const char c : texto.substr(0, 80)) {
    muestra += c >= ' ' && c <= '~' ? QChar::fromLatin1(c) : QChar(u'?');
  }
  return muestra;
}

// The "status" of the JSON a server sends in its 334 challenge when it
// refuses a bearer token ("invalid_token"), cut to what is printable.
QString EstadoToken(const RespuestaSmtp& reto) {
  if (reto.Lineas.empty()) return {};
  QByteArray json = QByteArray::fromBase64(QByteArray::fromStdString(reto.Lineas.front()));
  const QJsonDocument documento = QJsonDocument::fromJson(json);
  if (!documento.isObject()) return {};
  const QString estado = documento.object().value(QStringLiteral("status")).toString();
  return Muestra(estado.toStdString());
}

// "user" in the GS2 header of OAUTHBEARER (RFC 5801, 4): "," and "=" escaped.
std::string NombreSasl(const QString& usuario) {
  std::string nombre;
  for (const char c : usuario.toStdString()) {
    if (c == ',') {
      nombre += "=2C";
    } else if (c == '=') {
      nombre += "=3D";
    } else {
      nombre += c;
    }
  }
  return nombre;
}

const char* NombreMetodo(ConfiguracionCorreo::Autenticacion metodo) {
  switch (metodo) {
    case ConfiguracionCorreo::Autenticacion::Automatica:
      return "automatica";
    case ConfiguracionCorreo::Autenticacion::Plain:
      return "PLAIN";
    case ConfiguracionCorreo::Autenticacion::Login:
      return "LOGIN";
    case ConfiguracionCorreo::Autenticacion::Xoauth2:
      return "XOAUTH2";
    case ConfiguracionCorreo::Autenticacion::Oauthbearer:
      return "OAUTHBEARER";
  }
  return "";
}

// Base64 of `bytes` in one line; the copies made on the way are overwritten.
std::string Base64(const std::string& bytes) {
  QByteArray b =
      QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64();
  std::string texto(b.constData(), static_cast<std::size_t>(b.size()));
  b.fill('\0');
  return texto;
}

// OpenSSL's verification results (X509_V_ERR_*) that mean the chain does not
// lead to a trusted authority, the one case that «tls_ca» mends.
bool EmisorNoFiable(long verificacion) {
  constexpr long kSinEmisor = 2;             // UNABLE_TO_GET_ISSUER_CERT
  constexpr long kAutofirmado = 18;          // DEPTH_ZERO_SELF_SIGNED_CERT
  constexpr long kAutofirmadoEnCadena = 19;  // SELF_SIGNED_CERT_IN_CHAIN
  constexpr long kSinEmisorLocal = 20;       // UNABLE_TO_GET_ISSUER_CERT_LOCALLY
  constexpr long kHojaSinVerificar = 21;     // UNABLE_TO_VERIFY_LEAF_SIGNATURE
  return verificacion == kSinEmisor || verificacion == kAutofirmado ||
         verificacion == kAutofirmadoEnCadena || verificacion == kSinEmisorLocal ||
         verificacion == kHojaSinVerificar;
}

// Whether a failed verification was the certificate's name. libcurl checks
// the name before it stores the chain's result, which it leaves at its
// placeholder, 1 (!X509_V_OK), when the name fails; OpenSSL's own check
// says X509_V_ERR_HOSTNAME_MISMATCH or X509_V_ERR_IP_ADDRESS_MISMATCH.
bool NombreNoCoincide(long verificacion) {
  constexpr long kSinResultado = 1;
  constexpr long kOtraMaquina = 62;
  constexpr long kOtraDireccion = 64;
  return verificacion == kSinResultado || verificacion == kOtraMaquina ||
         verificacion == kOtraDireccion;
}

// An SMTP reply code outside the range of the one expected; its refusal is
// already in the Conversacion.
struct Rechazo {};

}  // namespace

QByteArray LeerClave(const QString& orden, int segundos, Secreto secreto) {
  ResultadoProceso r = EjecutarProceso({"/bin/sh", "-c", orden.toUtf8()}, nullptr, segundos);
  // A deep copy of the first line; the output itself is erased (it is
  // shared with nothing, so fill() writes over the very bytes read).
  const qsizetype salto = r.Salida.indexOf('\n');
  QByteArray clave(r.Salida.constData(), salto < 0 ? r.Salida.size() : salto);
  r.Salida.fill('\0');
  if (clave.endsWith('\r')) clave.chop(1);
  const bool token = secreto == Secreto::Token;
  QString motivo;
  if (r.ErrorInicio != 0) {
    motivo = QStringLiteral("no se puede ejecutar /bin/sh: %1").arg(RazonSistema(r.ErrorInicio));
  } else {
    motivo = MotivoFallo(r, segundos);
    if (motivo.isEmpty() && !clave.isEmpty()) return clave;
    if (motivo.isEmpty()) {
      motivo = token ? QStringLiteral("no dio ningún token")
                     : QStringLiteral("no dio ninguna contraseña");
    }
  }
  clave.fill('\0');
  throw FalloCorreo(
      CausaFallo::Clave,
      QStringLiteral("No se ha podido obtener %1: la orden de «clave_comando» %2")
          .arg(token ? QStringLiteral("el token de acceso") : QStringLiteral("la contraseña"),
               motivo));
}

struct TransporteSmtp::Impl {
  ConfiguracionCorreo Config;
  std::string Url;  // made on the first connection: it holds the EHLO name
  Conversacion Conv;
  char ErrorCurl[CURL_ERROR_SIZE] = "";
  // The kept connection and its dialogue; both empty when there is none.
  Curl Conexion;
  std::optional<DialogoSmtp> Dialogo;
  QString Constancia;  // the reply to the last message's final dot

  bool ExigeTls() const {
    return Config.TipoTransporte == ConfiguracionCorreo::Tipo::Smtps || Config.TlsObligatorio ||
           !Config.Usuario.isEmpty();
  }

  Curl Preparar() {
    Curl curl(curl_easy_init());
    if (!curl) {
      throw FalloCorreo(CausaFallo::Protocolo, QStringLiteral("No se puede iniciar libcurl"));
    }
    CURL* c = curl.get();
    const long segundos = Config.TiempoEspera;
    curl_easy_setopt(c, CURLOPT_URL, Url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, segundos);
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, segundos);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, segundos);
    curl_easy_setopt(c, CURLOPT_USE_SSL, ExigeTls() ? CURLUSESSL_ALL : CURLUSESSL_TRY);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!Config.TlsCa.isEmpty()) {
      curl_easy_setopt(c, CURLOPT_CAINFO, RutaLocal(Config.TlsCa).constData());
    }
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, ErrorCurl);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, ObservarConversacion);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &Conv);
    curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, AnotarSocket);
    curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, &Conv);
    // Connect-only stops after the greeting, EHLO and STARTTLS; without a
    // user libcurl does not authenticate, which is left to Autenticar.
    curl_easy_setopt(c, CURLOPT_CONNECT_ONLY, 1L);
    return curl;
  }

  // Connects, says EHLO, starts TLS and authenticates; keeps the connection.
  void Conectar() {
    if (Url.empty()) {
      const ConfiguracionCorreo& c = Config;
      const QString esquema =
          c.TipoTransporte == ConfiguracionCorreo::Tipo::Smtps ? QStringLiteral("smtps") : "smtp";
      const QString servidor = c.Servidor.contains(u':') ? u'[' + c.Servidor + u']' : c.Servidor;
      // The URL's path is the name libcurl gives in EHLO.
      Url = QStringLiteral("%1://%2:%3/%4")
                .arg(esquema, servidor)
                .arg(c.Puerto)
                .arg(NombreEhlo(c))
                .toStdString();
    }
    Conv = Conversacion{};
    ErrorCurl[0] = '\0';
    Curl curl = Preparar();
    const CURLcode codigo = curl_easy_perform(curl.get());
    if (codigo != CURLE_OK) throw Describir(curl.get(), codigo);
    Conexion = std::move(curl);
    Dialogo.emplace(Conexion.get(), Config.TiempoEspera, Conv);
    if (Config.Usuario.isEmpty()) return;
    try {
      Autenticar();
    } catch (const FalloRed& fallo) {
      const FalloCorreo error = Describir(Conexion.get(), fallo.Codigo);
      Desconectar();
      throw error;
    } catch (const FalloCorreo&) {
      Despedirse();
      throw;
    }
  }

  // Releases the connection without a word.
  void Desconectar() {
    if (Dialogo) Dialogo->Cortar();
    Dialogo.reset();
    Conexion.reset();
  }

  // QUIT, its reply awaited briefly, then the connection released.
  void Despedirse() {
    if (!Dialogo) return;
    try {
      Dialogo->Enviar("QUIT\r\n");
      Dialogo->Respuesta(std::min(Config.TiempoEspera, kEsperaQuit) * 1000);
    } catch (const FalloRed&) {
      // The session is over either way.
    }
    Desconectar();
  }

  // AUTH with the mechanism the profile names, or PLAIN or LOGIN, whichever
  // the server offers. The password or token command runs only now, once
  // the server is known to be there and to take AUTH, and its output is
  // overwritten as soon as it has been sent. Throws FalloRed for the network.
  void Autenticar() {
    using Metodo = ConfiguracionCorreo::Autenticacion;
    const QString destino = Config.Destino();
    const std::vector<std::string>& ofrecidos = Conv.Mecanismos;
    if (ofrecidos.empty()) {
      throw FalloCorreo(CausaFallo::Autenticacion,
                        QStringLiteral("El servidor %1 no ofrece autenticación (AUTH) y el "
                                       "perfil da el usuario «%2»")
                            .arg(destino, Config.Usuario));
    }
    auto ofrece = [&](Metodo m) {
      return std::find(ofrecidos.begin(), ofrecidos.end(), NombreMetodo(m)) != ofrecidos.end();
    };
    QStringList lista;
    for (const std::string& m : ofrecidos) lista.append(QString::fromStdString(m));
    const QString ofrecidosTexto = Muestra(lista.join(u' ').toStdString());
    Metodo metodo = Config.MetodoAutenticacion;
    if (metodo == Metodo::Automatica) {
      metodo = ofrece(Metodo::Plain) ? Metodo::Plain : Metodo::Login;
      if (!ofrece(metodo)) {
        throw FalloCorreo(CausaFallo::Autenticacion,
                          QStringLiteral("El servidor %1 no ofrece autenticación con "
                                         "contraseña (PLAIN o LOGIN); ofrece: %2")
                              .arg(destino, ofrecidosTexto));
      }
    } else if (!ofrece(metodo)) {
      throw FalloCorreo(
          CausaFallo::Autenticacion,
          QStringLiteral("El servidor %1 no ofrece el método de autenticación "
                         "%2 que pide «autenticacion»; ofrece: %3")
              .arg(destino, QString::fromLatin1(NombreMetodo(metodo)), ofrecidosTexto));
    }
    const bool token = metodo == Metodo::Xoauth2 || metodo == Metodo::Oauthbearer;
    QByteArray secreto = LeerClave(Config.ClaveComando, Config.TiempoEspera,
                                   token ? Secreto::Token : Secreto::Contrasena);
    const std::string usuario = Config.Usuario.toStdString();
    // What goes in base64 after the mechanism's name (for LOGIN, the
    // password alone, after the user's own challenge): the secret between
    // two plain parts, put together in a buffer that never grows, so that
    // no copy of it is left behind unerased.
    std::string antes;
    std::string despues;
    switch (metodo) {
      case Metodo::Automatica:
      case Metodo::Plain:
        antes = std::string(1, '\0') + usuario + '\0';
        break;
      case Metodo::Login:
        break;
      case Metodo::Xoauth2:
        antes = "user=" + usuario + "\x01" + "auth=Bearer ";
        despues = "\x01\x01";
        break;
      case Metodo::Oauthbearer:
        antes = "n,a=" + NombreSasl(Config.Usuario) + ",\x01" +
                "host=" + QUrl::toAce(Config.Servidor).toStdString() + "\x01" +
                "port=" + std::to_string(Config.Puerto) + "\x01" + "auth=Bearer ";
        despues = "\x01\x01";
        break;
    }
    std::string datos;
    datos.reserve(antes.size() + static_cast<std::size_t>(secreto.size()) + despues.size());
    datos.append(antes).append(secreto.constData(), static_cast<std::size_t>(secreto.size()));
    datos.append(despues);
    secreto.fill('\0');
    RespuestaSmtp respuesta;
    QString estadoToken;
    try {
      if (metodo == Metodo::Login) {
        respuesta = Dialogo->Orden("AUTH LOGIN");
        if (respuesta.Codigo == 334) respuesta = Dialogo->Orden(Base64(usuario));
        if (respuesta.Codigo == 334) respuesta = Dialogo->Orden(Base64(datos));
      } else {
        std::string base64 = Base64(datos);
        const std::string verbo = std::string("AUTH ") + NombreMetodo(metodo) + ' ';
        std::string orden;
        orden.reserve(verbo.size() + base64.size());
        orden.append(verbo).append(base64);
        Borrar(base64);
        respuesta = Dialogo->Orden(std::move(orden));
        if (token && respuesta.Codigo == 334) {
          // The refusal comes as a challenge; the client's answer ends it.
          estadoToken = EstadoToken(respuesta);
          respuesta = Dialogo->Orden(metodo == Metodo::Xoauth2 ? "" : "AQ==");
        }
      }
    } catch (...) {
      Borrar(datos);
      throw;
    }
    Borrar(datos);
    if (respuesta.Codigo == 235) return;
    const QString texto = QString::fromStdString(respuesta.Texto());
    const ClaseFallo clase =
        respuesta.Codigo / 100 == 4 ? ClaseFallo::Temporal : ClaseFallo::Permanente;
    if (token) {
      throw FalloCorreo(
          CausaFallo::Autenticacion,
          QStringLiteral("El servidor %1 rechazó el token de acceso de «%2»%3: %4")
              .arg(destino, Config.Usuario,
                   estadoToken.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(estadoToken),
                   texto),
          clase);
    }
    if (respuesta.Mejorado == "5.7.30") {
      throw FalloCorreo(CausaFallo::Autenticacion,
                        QStringLiteral("El servidor %1 no admite contraseñas (%2): indique "
                                       "«autenticacion = xoauth2» y en «clave_comando» una "
                                       "orden que dé un token de acceso")
                            .arg(destino, texto),
                        clase);
    }
    throw FalloCorreo(CausaFallo::Autenticacion,
                      QStringLiteral("El servidor %1 rechazó el usuario «%2» o su "
                                     "contraseña: %3")
                          .arg(destino, Config.Usuario, texto),
                      clase);
  }

  // MAIL, RCPT, DATA and the message on the kept connection. With
  // `reintentable`, a connection the server closed before answering MAIL
  // throws ConexionCerrada instead of the failure, to be opened again.
  void Transaccion(const MensajeCompuesto& mensaje, LectorMensaje& lector, bool reintentable);

  // Turns a failed step into the operator's description.
  FalloCorreo Describir(CURL* c, CURLcode codigo) const;

  static constexpr int kEsperaQuit = 5;  // seconds
};

namespace {
// The server closed the kept connection before the transaction began.
struct ConexionCerrada {};
}  // namespace

void TransporteSmtp::Impl::Transaccion(const MensajeCompuesto& mensaje, LectorMensaje& lector,
                                       bool reintentable) {
  Conv.OlvidarFallo();
  DialogoSmtp& dialogo = *Dialogo;
  auto pedir = [&](std::string orden, int esperado, OrdenSmtp clase) {
    RespuestaSmtp respuesta = dialogo.Orden(orden);
    if (respuesta.Codigo / 100 != esperado) {
      Conv.Fallo(respuesta, clase, std::move(orden));
      throw Rechazo{};
    }
    return respuesta;
  };
  try {
    std::string mail = "MAIL FROM:<" + mensaje.Remitente.toStdString() + ">";
    // SIZE lets the server refuse a message too large before its data.
    if (Conv.OfreceSize) mail += " SIZE=" + std::to_string(lector.Tamano());
    try {
      pedir(mail, 2, OrdenSmtp::Mail);
    } catch (const FalloRed& fallo) {
      if (reintentable && fallo.Codigo != CURLE_OPERATION_TIMEDOUT &&
          Conv.Protocolo == FalloProtocolo::Ninguno) {
        throw ConexionCerrada{};
      }
      throw;
    } catch (const Rechazo&) {
      if (reintentable && Conv.CodigoFallo == 421) throw ConexionCerrada{};
      throw;
    }
    for (const QString& d : mensaje.Destinatarios) {
      pedir("RCPT TO:<" + d.toStdString() + ">", 2, OrdenSmtp::Rcpt);
    }
    pedir("DATA", 3, OrdenSmtp::Data);
    std::vector<char> bloque(2 << 20);
    char ultimos[2] = {'\r', '\n'};
    try {
      while (const std::size_t n = lector.Leer(bloque.data(), bloque.size())) {
        dialogo.Enviar(std::string_view(bloque.data(), n));
        if (n >= 2) {
          ultimos[0] = bloque[n - 2];
          ultimos[1] = bloque[n - 1];
        } else {
          ultimos[0] = ultimos[1];
          ultimos[1] = bloque[0];
        }
      }
    } catch (const FalloCorreo&) {
      // An attachment failed: without the final dot the server drops it all.
      Desconectar();
      throw;
    }
    const bool conFinDeLinea = ultimos[0] == '\r' && ultimos[1] == '\n';
    Constancia = QString::fromStdString(
        pedir(conFinDeLinea ? "." : "\r\n.", 2, OrdenSmtp::FinDatos).Texto());
  } catch (const Rechazo&) {
    const FalloCorreo error = Describir(Conexion.get(), CURLE_OK);
    if (Conv.CodigoFallo == 421) {
      Desconectar();  // the server is closing the connection
    } else if (Conv.OrdenFallo != OrdenSmtp::FinDatos) {
      // Nothing was delivered; RSET leaves the connection clean for the next
      // message.
      try {
        dialogo.Orden("RSET");
      } catch (const FalloRed&) {
        Desconectar();
      }
    }
    throw error;
  } catch (const FalloRed& fallo) {
    const FalloCorreo error = Describir(Conexion.get(), fallo.Codigo);
    Desconectar();
    throw error;
  }
}

FalloCorreo TransporteSmtp::Impl::Describir(CURL* c, CURLcode codigo) const {
  const QString destino = Config.Destino();
  if (Conv.Protocolo == FalloProtocolo::Ilegible) {
    return FalloCorreo(CausaFallo::Protocolo,
                       QStringLiteral("El servidor %1 no habla SMTP: respondió «%2»")
                           .arg(destino, Muestra(Conv.Ilegible)));
  }
  if (Conv.Protocolo == FalloProtocolo::Desmedida) {
    return FalloCorreo(CausaFallo::Protocolo,
                       QStringLiteral("El servidor %1 no habla SMTP: dio una respuesta de más "
                                      "de %2 líneas o %3 KiB")
                           .arg(destino)
                           .arg(LectorRespuestasSmtp::kMaximoLineas)
                           .arg(LectorRespuestasSmtp::kMaximoBytes / 1024));
  }
  if (Conv.CodigoFallo != 0) {
    const QString respuesta = QString::fromStdString(Conv.TextoFallo);
    const ClaseFallo clase = ClaseDeCodigo(Conv.CodigoFallo);
    const OrdenSmtp orden = Conv.OrdenFallo;
    const QString direccion = DireccionDeOrden(Conv.LineaFallo);
    // A size declared in MAIL and refused: the message is too large.
    if (orden == OrdenSmtp::Mail && Conv.CodigoFallo == 552) {
      return FalloCorreo(
          CausaFallo::MensajeRechazado,
          QStringLiteral("El servidor %1 rechazó el mensaje: %2").arg(destino, respuesta), clase);
    }
    if (orden == OrdenSmtp::Mail) {
      return FalloCorreo(CausaFallo::RemitenteRechazado,
                         QStringLiteral("El servidor %1 rechazó al remitente <%2>: %3")
                             .arg(destino, direccion, respuesta),
                         clase);
    }
    if (orden == OrdenSmtp::Rcpt) {
      return FalloCorreo(CausaFallo::DestinatarioRechazado,
                         QStringLiteral("El servidor %1 rechazó al destinatario <%2>: %3")
                             .arg(destino, direccion, respuesta),
                         clase);
    }
    if (orden == OrdenSmtp::Data || orden == OrdenSmtp::FinDatos) {
      return FalloCorreo(
          CausaFallo::MensajeRechazado,
          QStringLiteral("El servidor %1 rechazó el mensaje: %2").arg(destino, respuesta), clase);
    }
    if (orden == OrdenSmtp::StartTls) {
      return FalloCorreo(
          CausaFallo::Tls,
          QStringLiteral("El servidor %1 no pudo iniciar TLS: %2").arg(destino, respuesta), clase);
    }
    return FalloCorreo(
        CausaFallo::Protocolo,
        QStringLiteral("El servidor %1 respondió con un error: %2").arg(destino, respuesta), clase);
  }
  const QString detalle = QString::fromUtf8(ErrorCurl[0] ? ErrorCurl : curl_easy_strerror(codigo));
  long errorSistema = 0;
  curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &errorSistema);
  switch (codigo) {
    case CURLE_COULDNT_RESOLVE_HOST:
      // Far more often a mistyped name than an outage: the operator must see
      // it now, not find the message waiting in a queue.
      return FalloCorreo(CausaFallo::Conexion,
                         QStringLiteral("No se encuentra el servidor %1: el nombre «%2» no "
                                        "se puede resolver")
                             .arg(destino, Config.Servidor));
    case CURLE_COULDNT_CONNECT:
      return FalloCorreo(CausaFallo::Conexion,
                         QStringLiteral("No se puede conectar con el servidor %1: %2")
                             .arg(destino, RazonRed(errorSistema)),
                         ClaseFallo::Temporal);
    case CURLE_OPERATION_TIMEDOUT:
      return FalloCorreo(CausaFallo::Conexion,
                         QStringLiteral("El servidor %1 no respondió en %2 segundos")
                             .arg(destino)
                             .arg(Config.TiempoEspera),
                         ClaseFallo::Temporal);
    case CURLE_PEER_FAILED_VERIFICATION: {
      long verificacion = 0;
      curl_easy_getinfo(c, CURLINFO_SSL_VERIFYRESULT, &verificacion);
      if (NombreNoCoincide(verificacion)) {
        return FalloCorreo(CausaFallo::Tls,
                           QStringLiteral("El certificado del servidor %1 no es para el nombre "
                                          "«%2» (%3)")
                               .arg(destino, Config.Servidor, detalle));
      }
      if (EmisorNoFiable(verificacion)) {
        return FalloCorreo(CausaFallo::Tls,
                           QStringLiteral("El certificado del servidor %1 no es de confianza "
                                          "(%2); indique en «tls_ca» la autoridad que lo firma")
                               .arg(destino, detalle));
      }
      return FalloCorreo(
          CausaFallo::Tls,
          QStringLiteral("El certificado del servidor %1 no es válido (%2)").arg(destino, detalle));
    }
    case CURLE_USE_SSL_FAILED:
      return FalloCorreo(CausaFallo::Tls,
                         QStringLiteral("El servidor %1 no ofrece STARTTLS y el perfil exige "
                                        "TLS (hay «usuario» o «tls = obligatorio»)")
                             .arg(destino));
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CIPHER:
      return FalloCorreo(CausaFallo::Tls,
                         QStringLiteral("No se puede establecer TLS con el servidor %1 (%2)")
                             .arg(destino, detalle));
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
      return FalloCorreo(
          CausaFallo::Conexion,
          QStringLiteral("El servidor %1 cortó la conexión (%2)").arg(destino, detalle),
          ClaseFallo::Temporal);
    default:
      return FalloCorreo(
          CausaFallo::Protocolo,
          QStringLiteral("Fallo de SMTP con el servidor %1 (%2)").arg(destino, detalle),
          ClaseFallo::Temporal);
  }
}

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
}

TransporteSmtp::~TransporteSmtp() { CerrarSesion(); }

void TransporteSmtp::IniciarSesion() {
  if (!impl_->Conexion) impl_->Conectar();
}

void TransporteSmtp::Entregar(const MensajeCompuesto& mensaje) {
  // Built before connecting: an attachment that cannot be read fails here.
  const std::unique_ptr<LectorMensaje> lector = mensaje.Abrir(FinLinea::Crlf, true);
  // A kept connection may have been closed by the server while idle (its
  // timeout is often shorter than the time between sign-on and send): it is
  // opened again, once.
  bool reintentable = impl_->Conexion && impl_->Dialogo->Vigente();
  if (!reintentable) {
    impl_->Desconectar();
    impl_->Conectar();
  }
  try {
    impl_->Transaccion(mensaje, *lector, reintentable);
  } catch (const ConexionCerrada&) {
    impl_->Desconectar();
    impl_->Conectar();
    impl_->Transaccion(mensaje, *lector, false);
  }
}

void TransporteSmtp::CerrarSesion() { impl_->Despedirse(); }

QString TransporteSmtp::Constancia() const { return impl_->Constancia; }
