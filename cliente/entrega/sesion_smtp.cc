#include "cliente/entrega/sesion_smtp.h"

#include <netdb.h>
#include <strings.h>
#include <unistd.h>

#include <QUrl>
#include <algorithm>
#include <cctype>
#include <cstring>

#include "cliente/entrega/fallos_smtp.h"
#include "cliente/entrega/proceso.h"
#include "cliente/fallo_correo.h"
#include "common/directorios.h"

namespace {

bool EmpiezaCon(std::string_view texto, const char* prefijo) {
  const std::size_t largo = std::strlen(prefijo);
  return texto.size() >= largo && strncasecmp(texto.data(), prefijo, largo) == 0 &&
         (texto.size() == largo || texto[largo] == ' ' || texto[largo] == '=');
}

// Overwrites a secret before its memory is given back.
void Borrar(std::string& texto) { std::fill(texto.begin(), texto.end(), '\0'); }

// The LIMITS line's RCPTMAX and MAILMAX; a value that is not a positive
// number leaves its limit unset.
void LeerLimites(std::string_view linea, ExtensionesSmtp& e) {
  std::size_t j = 6;
  while (j < linea.size()) {
    const std::size_t fin = std::min(linea.find(' ', j), linea.size());
    const std::string_view par = linea.substr(j, fin - j);
    j = fin + 1;
    const std::size_t igual = par.find('=');
    if (igual == std::string_view::npos) continue;
    std::string nombre(par.substr(0, igual));
    for (char& c : nombre) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string valor(par.substr(igual + 1));
    char* resto = nullptr;
    const unsigned long long n = std::strtoull(valor.c_str(), &resto, 10);
    if (valor.empty() || *resto != '\0' || n == 0 || n > 1000000) continue;
    if (nombre == "RCPTMAX") e.RcptMax = n;
    if (nombre == "MAILMAX") e.MailMax = n;
  }
}

// The extensions of an EHLO reply (its first line is the server's name).
ExtensionesSmtp LeerExtensiones(const RespuestaSmtp& respuesta) {
  ExtensionesSmtp e;
  e.Ehlo = true;
  for (std::size_t i = 1; i < respuesta.Lineas.size(); ++i) {
    const std::string_view linea = respuesta.Lineas[i];
    if (EmpiezaCon(linea, "STARTTLS")) e.StartTls = true;
    if (EmpiezaCon(linea, "PIPELINING")) e.Pipelining = true;
    if (EmpiezaCon(linea, "SIZE")) {
      e.Size = true;
      // "SIZE 35882577"; no number, or 0, means no fixed limit (RFC 1870).
      e.LimiteSize =
          linea.size() > 5 ? std::strtoull(std::string(linea.substr(5)).c_str(), nullptr, 10) : 0;
    }
    // "LIMITS RCPTMAX=100 MAILMAX=50"; unknown limits are ignored.
    if (EmpiezaCon(linea, "LIMITS")) LeerLimites(linea, e);
    // "AUTH PLAIN LOGIN", or the old "AUTH=PLAIN LOGIN".
    if (EmpiezaCon(linea, "AUTH") && linea.size() > 5) {
      std::size_t j = 5;
      while (j < linea.size()) {
        const std::size_t fin = std::min(linea.find(' ', j), linea.size());
        std::string nombre(linea.substr(j, fin - j));
        for (char& c : nombre) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (!nombre.empty() &&
            std::find(e.Mecanismos.begin(), e.Mecanismos.end(), nombre) == e.Mecanismos.end()) {
          e.Mecanismos.push_back(std::move(nombre));
        }
        j = fin + 1;
      }
    }
  }
  return e;
}

}  // namespace

SesionSmtp::SesionSmtp(const ConfiguracionCorreo& configuracion, ObservadorSesion* observador)
    : config_(configuracion), observador_(observador) {
  // A server that drops the connection must give a failed write, not end the
  // program: OpenSSL writes to the socket with write(), without MSG_NOSIGNAL.
  IgnorarSigpipe();
}

SesionSmtp::~SesionSmtp() { Despedirse(); }

bool SesionSmtp::ExigeTls() const {
  return config_.TipoTransporte == ConfiguracionCorreo::Tipo::Smtps || config_.TlsObligatorio ||
         !config_.Usuario.isEmpty();
}

void SesionSmtp::FallarRed(const FalloRed& fallo, int segundos) {
  perdida_ = fallo.Que == FalloRed::Tipo::Cortada;
  conexion_.Cerrar();
  throw DescribirFalloRed(fallo, config_, segundos);
}

void SesionSmtp::Abandonar(const FalloCorreo& fallo) {
  Despedirse();
  throw fallo;
}

void SesionSmtp::Abrir() {
  if (nombreEhlo_.isEmpty()) nombreEhlo_ = NombreEhlo(config_);
  Cortar();
  perdida_ = false;
  respuestas_ = LectorRespuestasSmtp{};
  extensiones_ = ExtensionesSmtp{};
  try {
    const QString direccion =
        conexion_.Conectar(config_.Servidor, config_.Puerto, config_.TiempoEspera);
    if (observador_ != nullptr) observador_->Conectado(direccion);
    if (config_.TipoTransporte == ConfiguracionCorreo::Tipo::Smtps) IniciarTls();
  } catch (const FalloRed& fallo) {
    FallarRed(fallo, config_.TiempoEspera);
  }
  saludo_ = true;
  const RespuestaSmtp saludo = Respuesta();
  if (observador_ != nullptr) observador_->Saludo(saludo);
  if (saludo.Codigo != 220) {
    Abandonar(DescribirRechazo(OrdenSmtp::Saludo, saludo, config_.Destino()));
  }
  Presentarse();
  if (conexion_.ConTls()) return;
  if (extensiones_.StartTls) {
    const RespuestaSmtp respuesta = Orden("STARTTLS");
    if (respuesta.Codigo == 220) {
      // Whatever came in the clear after the 220 is not the secure
      // session's: a man in the middle could have put replies there.
      respuestas_ = LectorRespuestasSmtp{};
      try {
        IniciarTls();
      } catch (const FalloRed& fallo) {
        FallarRed(fallo, config_.TiempoEspera);
      }
      Presentarse();
      return;
    }
    if (ExigeTls()) {
      Abandonar(DescribirRechazo(OrdenSmtp::StartTls, respuesta, config_.Destino()));
    }
    // Opportunistic TLS goes on in the clear, as it would without STARTTLS.
    return;
  }
  if (ExigeTls()) {
    Abandonar(FalloCorreo(CausaFallo::Tls,
                          QStringLiteral("El servidor %1 no ofrece STARTTLS y el perfil exige "
                                         "TLS (hay «usuario» o «tls = obligatorio»)")
                              .arg(config_.Destino())));
  }
}

void SesionSmtp::IniciarTls() {
  const QByteArray ca = config_.TlsCa.isEmpty() ? QByteArray() : RutaLocal(config_.TlsCa);
  try {
    conexion_.IniciarTls(config_.Servidor, ca,
                         ConexionSmtp::Reloj::now() + std::chrono::seconds(config_.TiempoEspera));
  } catch (const FalloRed& fallo) {
    if (fallo.Que != FalloRed::Tipo::Certificado) throw;
    if (observador_ != nullptr) observador_->TlsIniciado(conexion_.Certificado());
    // The handshake is over: the server is told we leave.
    Abandonar(DescribirFalloRed(fallo, config_, config_.TiempoEspera));
  }
  if (observador_ != nullptr) observador_->TlsIniciado(conexion_.Certificado());
}

void SesionSmtp::Presentarse() {
  const std::string nombre = nombreEhlo_.toStdString();
  RespuestaSmtp respuesta = Orden("EHLO " + nombre);
  const bool helo = respuesta.Codigo / 100 == 5;
  if (helo) respuesta = Orden("HELO " + nombre);
  if (observador_ != nullptr) observador_->Presentado(respuesta, helo);
  if (respuesta.Codigo / 100 != 2) {
    Abandonar(DescribirRechazo(OrdenSmtp::Ehlo, respuesta, config_.Destino()));
  }
  extensiones_ = helo ? ExtensionesSmtp{} : LeerExtensiones(respuesta);
}

RespuestaSmtp SesionSmtp::Orden(std::string orden) {
  orden.append("\r\n");
  try {
    Enviar(orden);
  } catch (...) {
    Borrar(orden);
    throw;
  }
  Borrar(orden);
  return Respuesta();
}

void SesionSmtp::Enviar(std::string_view datos) {
  try {
    conexion_.Enviar(datos, config_.TiempoEspera);
  } catch (const FalloRed& fallo) {
    FallarRed(fallo, config_.TiempoEspera);
  }
}

RespuestaSmtp SesionSmtp::Respuesta(int segundos) {
  if (segundos <= 0) segundos = config_.TiempoEspera;
  const auto limite = ConexionSmtp::Reloj::now() + std::chrono::seconds(segundos);
  RespuestaSmtp respuesta;
  for (;;) {
    const auto estado = respuestas_.Siguiente(respuesta);
    if (estado == LectorRespuestasSmtp::Estado::Completa) {
      saludo_ = false;
      return respuesta;
    }
    if (estado != LectorRespuestasSmtp::Estado::Incompleta) {
      conexion_.Cerrar();
      throw DescribirAjeno(estado, respuestas_.LineaIlegible(), false, config_.Destino());
    }
    // A peer of another protocol may never end its first line.
    if (saludo_ && respuestas_.PrincipioAjeno()) {
      conexion_.Cerrar();
      const std::string& linea = respuestas_.LineaIlegible();
      const bool conCodigo =
          linea.size() >= 3 && std::isdigit(static_cast<unsigned char>(linea[0]));
      throw DescribirAjeno(LectorRespuestasSmtp::Estado::Ilegible, linea, conCodigo,
                           config_.Destino());
    }
    char bufer[16384];
    try {
      const std::size_t n = conexion_.Recibir(bufer, sizeof bufer, limite);
      respuestas_.Agregar(std::string_view(bufer, n));
    } catch (const FalloRed& fallo) {
      FallarRed(fallo, segundos);
    }
  }
}

void SesionSmtp::Despedirse() {
  if (!conexion_.Abierta()) return;
  try {
    Enviar("QUIT\r\n");
    Respuesta(std::min(config_.TiempoEspera, kEsperaQuit));
  } catch (const FalloCorreo&) {
    // The session is over either way.
  }
  conexion_.Cerrar();
}

void SesionSmtp::Cortar() { conexion_.Cerrar(); }

QString SesionSmtp::NombreEhlo(const ConfiguracionCorreo& config) {
  if (!config.Dominio.isEmpty()) return config.Dominio;
  if (const QString maquina = NombreCompletoMaquina(); !maquina.isEmpty()) return maquina;
  const QString direccion = config.Remitente.Direccion;
  const QString dominio =
      QString::fromLatin1(QUrl::toAce(direccion.mid(direccion.lastIndexOf(u'@') + 1)));
  return EsNombreCompleto(dominio) ? dominio : QStringLiteral("localhost.localdomain");
}
