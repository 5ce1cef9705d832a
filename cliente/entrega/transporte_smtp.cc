#include "cliente/entrega/transporte_smtp.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cliente/entrega/aviso_al_interrumpir.h"
#include "cliente/entrega/fallos_smtp.h"
#include "cliente/entrega/sesion_smtp.h"
#include "cliente/fallo_correo.h"

namespace {

// The server closed the kept connection before the transaction began.
struct ConexionCerrada {};

// One refused step of a transaction.
struct Paso {
  OrdenSmtp Orden;
  QString Direccion;  // of MAIL or RCPT
  RespuestaSmtp Respuesta;
};

}  // namespace

struct TransporteSmtp::Impl {
  Impl(const ConfiguracionCorreo& configuracion, std::unique_ptr<FlujoSmtp> flujo)
      : Sesion(configuracion, nullptr, std::move(flujo)) {}

  SesionSmtp Sesion;
  QString Constancia;  // the reply to the last message's final dot
  // The kept connection has passed AUTH (meaningful only with a user).
  bool Acreditada = false;

  const ConfiguracionCorreo& Config() const { return Sesion.Configuracion(); }

  // Connects and, with a user, authenticates; keeps the connection. A
  // message of `tamano` bytes that the server will not take is refused
  // before AUTH: the password command need not run for it.
  void Conectar(std::uint64_t tamano = 0) {
    Sesion.Abrir();
    Acreditada = false;
    Acreditar(tamano);
  }

  // AUTH on the kept connection, once, when the profile has a user; a
  // message of `tamano` bytes too large for the server is refused first.
  void Acreditar(std::uint64_t tamano) {
    if (Acreditada || Config().Usuario.isEmpty()) return;
    try {
      ComprobarTamano(tamano);
      Autenticar(Sesion);
      Acreditada = true;
    } catch (const FalloCorreo&) {
      Sesion.Despedirse();
      throw;
    }
  }

  // Whether the server's SIZE lets a message of `tamano` bytes through.
  bool Cabe(std::uint64_t tamano) const {
    const ExtensionesSmtp& e = Sesion.Extensiones();
    return !e.Size || e.LimiteSize == 0 || tamano <= e.LimiteSize;
  }

  // A message larger than the server takes is refused here, before MAIL.
  void ComprobarTamano(std::uint64_t tamano) const {
    if (Cabe(tamano)) return;
    const ExtensionesSmtp& e = Sesion.Extensiones();
    throw FalloCorreo(CausaFallo::MensajeRechazado,
                      QStringLiteral("El mensaje ocupa %1 bytes y el servidor %2 admite como "
                                     "mucho %3 bytes (SIZE)")
                          .arg(tamano)
                          .arg(Config().Destino())
                          .arg(e.LimiteSize));
  }

  // MAIL, RCPT, DATA and the message on the kept connection. With
  // `reintentable`, a connection the server closed before answering MAIL
  // throws ConexionCerrada instead of the failure, to be opened again.
  void Transaccion(const MensajeCompuesto& mensaje, LectorMensaje& lector, bool reintentable);

  // The replies to MAIL, every RCPT and DATA, the commands sent in one write
  // when the server offers PIPELINING, else one by one, stopping at the
  // first refusal. Returns the first refused step, if any, and in `datos`
  // whether DATA was answered 354.
  std::optional<Paso> Sobre(const MensajeCompuesto& mensaje, std::uint64_t tamano,
                            bool reintentable, bool& datos);

  void EnviarDatos(LectorMensaje& lector);
};

namespace {

// The whole data phase must end within `tiempo_espera` plus the time the
// message takes at this rate: a server that lets a segment through now and
// then would otherwise hold a send for days, each trickle restarting the
// wait. A link slower than this is not one a message should be sent on.
constexpr std::uint64_t kBytesPorSegundoMinimos = 1024;

}  // namespace

std::optional<Paso> TransporteSmtp::Impl::Sobre(const MensajeCompuesto& mensaje,
                                                std::uint64_t tamano, bool reintentable,
                                                bool& datos) {
  datos = false;
  std::vector<Paso> pasos;
  std::string mail = "MAIL FROM:<" + mensaje.Remitente.toStdString() + ">";
  // SIZE lets the server refuse a message too large before its data.
  if (Sesion.Extensiones().Size) mail += " SIZE=" + std::to_string(tamano);
  std::vector<std::string> ordenes{mail};
  pasos.push_back({OrdenSmtp::Mail, mensaje.Remitente, {}});
  for (const QString& d : mensaje.Destinatarios) {
    ordenes.push_back("RCPT TO:<" + d.toStdString() + ">");
    pasos.push_back({OrdenSmtp::Rcpt, d, {}});
  }
  ordenes.emplace_back("DATA");
  pasos.push_back({OrdenSmtp::Data, {}, {}});

  const bool enGrupo = Sesion.Extensiones().Pipelining;
  if (enGrupo) {
    std::string grupo;
    for (const std::string& o : ordenes) grupo.append(o).append("\r\n");
    Sesion.Enviar(grupo);
  }
  std::optional<Paso> rechazo;
  for (std::size_t i = 0; i < pasos.size(); ++i) {
    RespuestaSmtp respuesta;
    try {
      respuesta = enGrupo ? Sesion.Respuesta() : Sesion.Orden(ordenes[i]);
    } catch (const FalloCorreo&) {
      if (i == 0 && reintentable && Sesion.Perdida()) throw ConexionCerrada{};
      throw;
    }
    if (i == 0 && reintentable && respuesta.Codigo == 421) throw ConexionCerrada{};
    const int esperado = pasos[i].Orden == OrdenSmtp::Data ? 3 : 2;
    if (pasos[i].Orden == OrdenSmtp::Data) datos = respuesta.Codigo == 354;
    if (respuesta.Codigo / 100 != esperado && !rechazo) {
      pasos[i].Respuesta = respuesta;
      rechazo = pasos[i];
      // Without pipelining nothing more was sent; after a 421 the server
      // answers nothing more.
      if (!enGrupo || respuesta.Codigo == 421) break;
    }
  }
  return rechazo;
}

void TransporteSmtp::Impl::EnviarDatos(LectorMensaje& lector) {
  // Large writes for a large message; a short one gets a buffer of its size,
  // left unfilled: zeroing 2 MiB cost more than the whole small message.
  const std::size_t capacidad =
      static_cast<std::size_t>(std::min<std::uint64_t>(2 << 20, lector.Tamano() + 1));
  const auto bloque = std::make_unique_for_overwrite<char[]>(capacidad);
  const std::uint64_t tamano = lector.Tamano();
  const int segundos = Config().TiempoEspera + static_cast<int>(std::min<std::uint64_t>(
                                                   tamano / kBytesPorSegundoMinimos, 1u << 30));
  const SesionSmtp::Reloj::time_point limite = Sesion.Ahora() + std::chrono::seconds(segundos);
  auto enviar = [&](std::string_view datos) { Sesion.Enviar(datos, limite, tamano, segundos); };
  char ultimos[2] = {'\r', '\n'};
  while (const std::size_t n = lector.Leer(bloque.get(), capacidad)) {
    enviar(std::string_view(bloque.get(), n));
    if (n >= 2) {
      ultimos[0] = bloque[n - 2];
      ultimos[1] = bloque[n - 1];
    } else {
      ultimos[0] = ultimos[1];
      ultimos[1] = bloque[0];
    }
  }
  enviar(ultimos[0] == '\r' && ultimos[1] == '\n' ? ".\r\n" : "\r\n.\r\n");
}

void TransporteSmtp::Impl::Transaccion(const MensajeCompuesto& mensaje, LectorMensaje& lector,
                                       bool reintentable) {
  const std::uint64_t tamano = lector.Tamano();
  ComprobarTamano(tamano);
  bool datos = false;
  const std::optional<Paso> rechazo = Sobre(mensaje, tamano, reintentable, datos);
  if (rechazo) {
    const FalloCorreo fallo = DescribirRechazo(rechazo->Orden, rechazo->Respuesta,
                                               Config().Destino(), rechazo->Direccion);
    if (datos || rechazo->Respuesta.Codigo == 421) {
      // A pipelined DATA was taken although a recipient was refused: only
      // ending the connection before the final dot keeps the message from the
      // others. A 421 means the server is closing anyway.
      Sesion.Cortar();
    } else {
      // Nothing was delivered; RSET leaves the connection clean for the next
      // message.
      try {
        if (Sesion.Orden("RSET").Codigo / 100 != 2) Sesion.Cortar();
      } catch (const FalloCorreo&) {
        // The connection is gone; the next message opens another.
      }
    }
    throw fallo;
  }
  try {
    EnviarDatos(lector);
  } catch (const FalloCorreo& fallo) {
    // An attachment failed: without the final dot the server drops it all.
    if (fallo.Causa() == CausaFallo::Adjunto) Sesion.Cortar();
    throw;
  }
  // Content filters may take long over a message they keep: giving up early
  // would send it again from the queue.
  RespuestaSmtp final;
  {
    // The server may have the message from here on, before it says so: an
    // operator who stops the wait must know that sending again may deliver
    // it twice.
    const AvisoAlInterrumpir aviso(
        QStringLiteral("Se interrumpió el envío mientras el servidor %1 confirmaba el mensaje: "
                       "puede que ya lo tenga, y enviarlo otra vez podría duplicarlo")
            .arg(Config().Destino()),
        Config().RegistroSyslog);
    final = Sesion.Respuesta(std::max(kEsperaFinDatos, Config().TiempoEspera));
  }
  if (final.Codigo / 100 != 2) {
    if (final.Codigo == 421) Sesion.Cortar();
    throw DescribirRechazo(OrdenSmtp::FinDatos, final, Config().Destino());
  }
  Constancia = QString::fromStdString(final.Texto());
}

TransporteSmtp::TransporteSmtp(ConfiguracionCorreo configuracion, std::unique_ptr<FlujoSmtp> flujo)
    : impl_(std::make_unique<Impl>(configuracion, std::move(flujo))) {}

TransporteSmtp::~TransporteSmtp() { CerrarSesion(); }

void TransporteSmtp::IniciarSesion() {
  if (!impl_->Sesion.Abierta()) impl_->Conectar();
}

void TransporteSmtp::IniciarSesionPara(std::uint64_t tamano) {
  if (impl_->Sesion.Abierta()) return;
  impl_->Sesion.Abrir();
  impl_->Acreditada = false;
  // Signing on only to refuse the message would run the password command
  // (perhaps a prompt) for nothing: Entregar refuses it before AUTH.
  if (impl_->Cabe(tamano)) impl_->Acreditar(tamano);
}

void TransporteSmtp::Entregar(const MensajeCompuesto& mensaje) {
  // Built before connecting: an attachment that cannot be read fails here.
  const std::unique_ptr<LectorMensaje> lector = mensaje.Abrir(FinLinea::Crlf, true);
  // A kept connection may have been closed by the server while idle (its
  // timeout is often shorter than the time between sign-on and send): it is
  // opened again, once.
  const bool reintentable = impl_->Sesion.Abierta() && impl_->Sesion.Vigente();
  if (!reintentable) {
    impl_->Sesion.Cortar();
    impl_->Conectar(lector->Tamano());
  } else {
    // A sign-on that left AUTH out for a message too large.
    impl_->Acreditar(lector->Tamano());
  }
  try {
    impl_->Transaccion(mensaje, *lector, reintentable);
  } catch (const ConexionCerrada&) {
    impl_->Sesion.Cortar();
    impl_->Conectar(lector->Tamano());
    impl_->Transaccion(mensaje, *lector, false);
  }
}

void TransporteSmtp::CerrarSesion() { impl_->Sesion.Despedirse(); }

QString TransporteSmtp::Constancia() const { return impl_->Constancia; }
