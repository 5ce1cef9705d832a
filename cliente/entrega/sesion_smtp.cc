#include "cliente/entrega/sesion_smtp.h"

#include <netdb.h>
#include <strings.h>
#include <unistd.h>

#include <QUrl>
#include <algorithm>
#include <cctype>

#include "cliente/entrega/borrado_secreto.h"
#include "cliente/entrega/conexion_smtp.h"
#include "cliente/entrega/fallos_smtp.h"
#include "cliente/entrega/proceso.h"
#include "cliente/fallo_correo.h"
#include "common/directorios.h"

SesionSmtp::SesionSmtp(const ConfiguracionCorreo& configuracion, ObservadorSesion* observador,
                       std::unique_ptr<FlujoSmtp> flujo)
    : config_(configuracion),
      observador_(observador),
      flujo_(flujo ? std::move(flujo) : std::make_unique<ConexionSmtp>()) {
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
  flujo_->Cerrar();
  throw DescribirFalloRed(fallo, config_, segundos);
}

// Despedirse swallows its own FalloCorreo, so a QUIT that fails does not replace the failure
// reported here.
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
        flujo_->Conectar(config_.Servidor, config_.Puerto, config_.TiempoEspera);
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
  if (flujo_->ConTls()) return;
  if (extensiones_.StartTls) {
    const RespuestaSmtp respuesta = Orden("STARTTLS");
    if (respuesta.Codigo == 220) {
      // Whatever came in the clear after the 220 is not the secure
      // session's: a man in the middle may have put replies there, to be
      // read as the server's once TLS is up (CVE-2011-0411). Dropping them
      // would hide the attack; going on would trust a tampered peer.
      if (respuestas_.Pendiente()) {
        Cortar();
        throw FalloCorreo(CausaFallo::Protocolo,
                          QStringLiteral("El servidor %1 envió datos en claro tras aceptar "
                                         "STARTTLS; se abandona la conexión (posible inyección "
                                         "de órdenes)")
                              .arg(config_.Destino()));
      }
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
    flujo_->IniciarTls(config_.Servidor, ca, Ahora() + std::chrono::seconds(config_.TiempoEspera));
  } catch (const FalloRed& fallo) {
    if (fallo.Que != FalloRed::Tipo::Certificado) throw;
    if (observador_ != nullptr) observador_->TlsIniciado(flujo_->Certificado());
    // The handshake is over: the server is told we leave.
    Abandonar(DescribirFalloRed(fallo, config_, config_.TiempoEspera));
  }
  if (observador_ != nullptr) observador_->TlsIniciado(flujo_->Certificado());
}

void SesionSmtp::Presentarse() {
  const std::string nombre = nombreEhlo_.toStdString();
  RespuestaSmtp respuesta = Orden("EHLO " + nombre);
  // Only a 5xx leads to HELO: a 502 is tried again that way, while a 421 goes straight to the
  // rejection below.
  const bool helo = respuesta.Codigo / 100 == 5;
  if (helo) respuesta = Orden("HELO " + nombre);
  if (observador_ != nullptr) observador_->Presentado(respuesta, helo);
  if (respuesta.Codigo / 100 != 2) {
    Abandonar(DescribirRechazo(OrdenSmtp::Ehlo, respuesta, config_.Destino()));
  }
  // After HELO the extensions are empty, so in the clear StartTls is false and Abrir gives up if
  // the profile demands TLS.
  extensiones_ = helo ? ExtensionesSmtp{} : LeerExtensiones(respuesta);
}

RespuestaSmtp SesionSmtp::Orden(std::string orden) {
  if (orden.capacity() < orden.size() + 2) {
    // Appending would move the bytes and give back the old buffer as it is.
    std::string mayor;
    mayor.reserve(orden.size() + 2);
    mayor.append(orden);
    BorrarSecreto(orden);
    orden.swap(mayor);
  }
  orden.append("\r\n");
  try {
    Enviar(orden);
  } catch (...) {
    BorrarSecreto(orden);
    throw;
  }
  BorrarSecreto(orden);
  return Respuesta();
}

void SesionSmtp::Enviar(std::string_view datos) { Enviar(datos, Reloj::time_point::max(), 0, 0); }

void SesionSmtp::Enviar(std::string_view datos, Reloj::time_point limite, std::uint64_t bytes,
                        int segundos) {
  while (!datos.empty()) {
    // Each wait starts after the last progress, but never goes past `limite`.
    const Reloj::time_point espera = Ahora() + std::chrono::seconds(config_.TiempoEspera);
    const bool total = limite < espera;
    try {
      datos.remove_prefix(flujo_->Escribir(datos, total ? limite : espera));
    } catch (const FalloRed& fallo) {
      if (!total || fallo.Que != FalloRed::Tipo::Tiempo) FallarRed(fallo, config_.TiempoEspera);
      perdida_ = false;
      flujo_->Cerrar();
      throw FalloCorreo(CausaFallo::Conexion,
                        QStringLiteral("El servidor %1 no recibió el mensaje (%2 bytes) en %3 "
                                       "segundos: la conexión es demasiado lenta")
                            .arg(config_.Destino())
                            .arg(bytes)
                            .arg(segundos),
                        ClaseFallo::Temporal);
    }
  }
}

RespuestaSmtp SesionSmtp::Respuesta(int segundos) {
  if (segundos <= 0) segundos = config_.TiempoEspera;
  const auto limite = Ahora() + std::chrono::seconds(segundos);
  RespuestaSmtp respuesta;
  for (;;) {
    const auto estado = respuestas_.Siguiente(respuesta);
    if (estado == LectorRespuestasSmtp::Estado::Completa) {
      saludo_ = false;
      return respuesta;
    }
    if (estado != LectorRespuestasSmtp::Estado::Incompleta) {
      flujo_->Cerrar();
      throw DescribirAjeno(estado, respuestas_.LineaIlegible(), false, config_.Destino());
    }
    // A peer of another protocol may never end its first line.
    if (saludo_ && respuestas_.PrincipioAjeno()) {
      flujo_->Cerrar();
      const std::string& linea = respuestas_.LineaIlegible();
      const bool conCodigo =
          linea.size() >= 3 && std::isdigit(static_cast<unsigned char>(linea[0]));
      throw DescribirAjeno(LectorRespuestasSmtp::Estado::Ilegible, linea, conCodigo,
                           config_.Destino());
    }
    char bufer[16384];
    try {
      const std::size_t n = flujo_->Recibir(bufer, sizeof bufer, limite);
      respuestas_.Agregar(std::string_view(bufer, n));
    } catch (const FalloRed& fallo) {
      FallarRed(fallo, segundos);
    }
  }
}

void SesionSmtp::Despedirse() {
  if (!flujo_->Abierta()) return;
  try {
    Enviar("QUIT\r\n");
    const RespuestaSmtp adios = Respuesta(std::min(config_.TiempoEspera, kEsperaQuit));
    if (observador_ != nullptr) observador_->Despedido(adios);
  } catch (const FalloCorreo&) {
    // The session is over either way.
  }
  flujo_->Cerrar();
}

void SesionSmtp::Cortar() { flujo_->Cerrar(); }

QString SesionSmtp::NombreEhlo(const ConfiguracionCorreo& config) {
  if (!config.Dominio.isEmpty()) return config.Dominio;
  if (const QString maquina = config.NombreMaquina ? config.NombreMaquina() : QString();
      !maquina.isEmpty()) {
    return maquina;
  }
  const QString direccion = config.Remitente.Direccion;
  const QString dominio =
      QString::fromLatin1(QUrl::toAce(direccion.mid(direccion.lastIndexOf(u'@') + 1)));
  return EsNombreCompleto(dominio) ? dominio : QStringLiteral("localhost.localdomain");
}
