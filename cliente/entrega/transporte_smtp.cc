#include "cliente/entrega/transporte_smtp.h"

#include <QSet>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cliente/entrega/aviso_al_interrumpir.h"
#include "cliente/entrega/fallos_smtp.h"
#include "cliente/entrega/limite_destinatarios.h"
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

// What the server made of one transaction's envelope.
struct Sobre {
  std::optional<Paso> Rechazo;  // the first refusal that is not a recipient limit
  QStringList Aceptados;        // the recipients it took, in order
  bool Datos = false;           // DATA was answered 354
};

}  // namespace

struct TransporteSmtp::Impl {
  Impl(const ConfiguracionCorreo& configuracion, std::unique_ptr<FlujoSmtp> flujo)
      : Sesion(configuracion, nullptr, std::move(flujo)) {}

  SesionSmtp Sesion;
  QString Constancia;             // the reply to the last message's final dot
  std::size_t Transacciones = 0;  // begun on this connection
  // The kept connection has passed AUTH (meaningful only with a user).
  bool Acreditada = false;

  const ConfiguracionCorreo& Config() const { return Sesion.Configuracion(); }

  // Connects and, with a user, authenticates; keeps the connection. A
  // message of `tamano` bytes that the server will not take is refused
  // before AUTH: the password command need not run for it.
  void Conectar(std::uint64_t tamano = 0) {
    Transacciones = 0;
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

  // MAIL, RCPT for each of `lote`, DATA and the message on the kept
  // connection. Returns the recipients that got it: all of `lote`, or the
  // first ones when the server said it takes no more in one transaction.
  // With `reintentable`, a connection the server closed before answering
  // MAIL throws ConexionCerrada instead of the failure, to be opened again.
  QStringList Transaccion(const QString& remitente, const QStringList& lote, LectorMensaje& lector,
                          bool reintentable);

  // The replies to MAIL, every RCPT and DATA. With PIPELINING the commands
  // go in groups of at most kOrdenesEnVuelo, each group's replies read
  // before the next is sent; without it one by one. Nothing more is sent
  // after a refusal or a recipient limit, except DATA when the server took
  // some recipients and refused the others only for their number.
  Sobre EnviarSobre(const QString& remitente, const QStringList& lote, std::uint64_t tamano,
                    bool reintentable);

  void EnviarDatos(LectorMensaje& lector);
};

namespace {

// The whole data phase must end within `tiempo_espera` plus the time the
// message takes at this rate: a server that lets a segment through now and
// then would otherwise hold a send for days, each trickle restarting the
// wait. A link slower than this is not one a message should be sent on.
constexpr std::uint64_t kBytesPorSegundoMinimos = 1024;

}  // namespace

Sobre TransporteSmtp::Impl::EnviarSobre(const QString& remitente, const QStringList& lote,
                                        std::uint64_t tamano, bool reintentable) {
  std::vector<Paso> pasos;
  std::vector<std::string> ordenes;
  std::string mail = "MAIL FROM:<" + remitente.toStdString() + ">";
  // SIZE lets the server refuse a message too large before its data.
  if (Sesion.Extensiones().Size) mail += " SIZE=" + std::to_string(tamano);
  ordenes.push_back(std::move(mail));
  pasos.push_back({OrdenSmtp::Mail, remitente, {}});
  for (const QString& d : lote) {
    ordenes.push_back("RCPT TO:<" + d.toStdString() + ">");
    pasos.push_back({OrdenSmtp::Rcpt, d, {}});
  }
  ordenes.emplace_back("DATA");
  pasos.push_back({OrdenSmtp::Data, {}, {}});

  const bool enGrupo = Sesion.Extensiones().Pipelining;
  const std::size_t enVuelo = enGrupo ? kOrdenesEnVuelo : 1;
  // The group is topped up every few replies rather than once it is all
  // answered: the commands carry the acknowledgement of the replies, so a
  // server that holds small replies until acknowledged (Nagle) never waits
  // out the peer's delayed acknowledgement once per group.
  const std::size_t recarga = enGrupo ? kRecargaOrdenes : 1;
  Sobre sobre;
  bool limite = false;  // a RCPT was refused for the transaction's length
  std::size_t enviadas = 0;
  for (std::size_t i = 0; i < pasos.size(); ++i) {
    if (i == enviadas) {
      if (sobre.Rechazo) break;
      // After a limit, the rest waits for the next transaction; DATA alone
      // goes for the recipients the server took.
      if (limite && pasos[i].Orden == OrdenSmtp::Rcpt) i = enviadas = pasos.size() - 1;
    }
    if (!sobre.Rechazo && (!limite || i == enviadas) && enviadas < pasos.size() &&
        enviadas - i + recarga <= enVuelo) {
      std::string grupo;
      const std::size_t fin = std::min(pasos.size(), i + enVuelo);
      for (; enviadas < fin; ++enviadas) grupo.append(ordenes[enviadas]).append("\r\n");
      try {
        Sesion.Enviar(grupo);
      } catch (const FalloCorreo&) {
        if (i == 0 && reintentable && Sesion.Perdida()) throw ConexionCerrada{};
        throw;
      }
    }
    RespuestaSmtp respuesta;
    try {
      respuesta = Sesion.Respuesta();
    } catch (const FalloCorreo&) {
      if (i == 0 && reintentable && Sesion.Perdida()) throw ConexionCerrada{};
      throw;
    }
    if (i == 0 && reintentable && respuesta.Codigo == 421) throw ConexionCerrada{};
    const OrdenSmtp orden = pasos[i].Orden;
    if (orden == OrdenSmtp::Data) sobre.Datos = respuesta.Codigo == 354;
    if (respuesta.Codigo / 100 == (orden == OrdenSmtp::Data ? 3 : 2)) {
      if (orden == OrdenSmtp::Rcpt) sobre.Aceptados.append(pasos[i].Direccion);
      continue;
    }
    if (orden == OrdenSmtp::Rcpt && !sobre.Aceptados.isEmpty() && respuesta.Codigo != 421 &&
        EsLimiteDestinatarios(respuesta)) {
      limite = true;
      continue;
    }
    if (!sobre.Rechazo) {
      pasos[i].Respuesta = respuesta;
      sobre.Rechazo = pasos[i];
    }
    // After a 421 the server answers nothing more.
    if (respuesta.Codigo == 421) break;
  }
  return sobre;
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

QStringList TransporteSmtp::Impl::Transaccion(const QString& remitente, const QStringList& lote,
                                              LectorMensaje& lector, bool reintentable) {
  const std::uint64_t tamano = lector.Tamano();
  ComprobarTamano(tamano);
  ++Transacciones;
  const Sobre sobre = EnviarSobre(remitente, lote, tamano, reintentable);
  if (sobre.Rechazo) {
    const FalloCorreo fallo = DescribirRechazo(sobre.Rechazo->Orden, sobre.Rechazo->Respuesta,
                                               Config().Destino(), sobre.Rechazo->Direccion);
    if (sobre.Datos || sobre.Rechazo->Respuesta.Codigo == 421) {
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
  return sobre.Aceptados;
}

TransporteSmtp::TransporteSmtp(ConfiguracionCorreo configuracion, std::unique_ptr<FlujoSmtp> flujo)
    : impl_(std::make_unique<Impl>(configuracion, std::move(flujo))) {}

TransporteSmtp::~TransporteSmtp() { CerrarSesion(); }

void TransporteSmtp::IniciarSesion() {
  if (!impl_->Sesion.Abierta()) impl_->Conectar();
}

void TransporteSmtp::IniciarSesionPara(std::uint64_t tamano) {
  if (impl_->Sesion.Abierta()) return;
  impl_->Transacciones = 0;
  impl_->Sesion.Abrir();
  impl_->Acreditada = false;
  // Signing on only to refuse the message would run the password command
  // (perhaps a prompt) for nothing: Entregar refuses it before AUTH.
  if (impl_->Cabe(tamano)) impl_->Acreditar(tamano);
}

void TransporteSmtp::Entregar(const MensajeCompuesto& mensaje) {
  // Built before connecting: an attachment that cannot be read fails here.
  std::unique_ptr<LectorMensaje> lector = mensaje.Abrir(FinLinea::Crlf, true);
  // A kept connection may have been closed by the server while idle (its
  // timeout is often shorter than the time between sign-on and send): it is
  // opened again, once.
  bool reintentable = impl_->Sesion.Abierta() && impl_->Sesion.Vigente();
  if (!reintentable) {
    impl_->Sesion.Cortar();
    impl_->Conectar(lector->Tamano());
  } else {
    // A sign-on that left AUTH out for a message too large.
    impl_->Acreditar(lector->Tamano());
  }
  QStringList pendientes = mensaje.Destinatarios;
  while (!pendientes.isEmpty()) {
    const ExtensionesSmtp& e = impl_->Sesion.Extensiones();
    if (e.MailMax > 0 && impl_->Transacciones >= e.MailMax) {
      impl_->Sesion.Despedirse();
      impl_->Conectar();
    }
    const std::size_t porLote = DestinatariosPorTransaccion(impl_->Sesion.Extensiones().RcptMax,
                                                            impl_->Config().DestinatariosPorEnvio);
    const QStringList lote =
        porLote == 0 ? pendientes
                     : pendientes.first(std::min<qsizetype>(porLote, pendientes.size()));
    if (!lector) lector = mensaje.Abrir(FinLinea::Crlf, true);
    QStringList entregados;
    try {
      entregados = impl_->Transaccion(mensaje.Remitente, lote, *lector, reintentable);
    } catch (const ConexionCerrada&) {
      impl_->Sesion.Cortar();
      impl_->Conectar(lector->Tamano());
      entregados = impl_->Transaccion(mensaje.Remitente, lote, *lector, false);
    }
    lector.reset();
    if (entregados.size() == pendientes.size()) {
      // The whole list, or its last part, in one transaction.
      if (pendientes.size() != mensaje.Destinatarios.size() && mensaje.AlEntregar) {
        mensaje.AlEntregar(entregados);
      }
      break;
    }
    // Those the server did not take keep their place in the list.
    const QSet<QString> tienen(entregados.begin(), entregados.end());
    QStringList quedan;
    quedan.reserve(pendientes.size() - entregados.size());
    for (const QString& d : pendientes) {
      if (!tienen.contains(d)) quedan.append(d);
    }
    pendientes = std::move(quedan);
    if (mensaje.AlEntregar) mensaje.AlEntregar(entregados);
    // A server that closes after some transactions without saying how many
    // gets a new connection for the rest, once per transaction.
    reintentable = true;
  }
}

void TransporteSmtp::CerrarSesion() { impl_->Sesion.Despedirse(); }

QString TransporteSmtp::Constancia() const { return impl_->Constancia; }
