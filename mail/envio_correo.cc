#include "mail/envio_correo.h"

#include <QSet>
#include <chrono>
#include <cstdio>

#include "cliente/cola/politica.h"
#include "cliente/cola/progreso_destinatarios.h"
#include "cliente/cola/vaciado_fondo.h"
#include "cliente/mensaje/composicion.h"
#include "common/linea_visible.h"
#include "mail/errores_correo.h"

namespace {

// What a send adds to its failure when the copy for fallidos could not be
// written either: the operator must not believe it is kept.
QString NotaSinCopia(const FalloCorreo& guardado) {
  return QStringLiteral(" (y no se ha podido guardar una copia en fallidos: %1)")
      .arg(guardado.Descripcion());
}

// `fallo` saying, when some recipients already have the message, how many
// and who does not.
FalloCorreo ConNotaParcial(const FalloCorreo& fallo, const QStringList& destinatarios,
                           const QStringList& entregados) {
  if (entregados.isEmpty()) return fallo;
  return FalloCorreo(
      fallo.Causa(),
      fallo.Descripcion() + NotaEntregaParcial(entregados.size(), destinatarios.size(),
                                               Pendientes(destinatarios, entregados)),
      fallo.Clase(), fallo.Respuesta());
}

}  // namespace

// The address book of the profile, read on first need; null without one.
const Libreta* EnvioCorreo::CargarLibreta() {
  if (!libreta_) {
    const QString ruta = perfil_.Valor(QStringLiteral("libreta")).value_or(QString()).trimmed();
    libreta_ = ruta.isEmpty() ? Libreta() : Libreta::CargarDe(ruta);
    conLibreta_ = !ruta.isEmpty();
  }
  return conLibreta_ ? &*libreta_ : nullptr;
}

// Whether undelivered messages are kept: the profile's queue is on and
// the transport hands messages to someone else (the outbox already keeps
// what it is given).
bool EnvioCorreo::ConCola() const {
  return configuracion_ && !configuracion_->Cola.isEmpty() &&
         configuracion_->TipoTransporte != ConfiguracionCorreo::Tipo::Maildir;
}

// Whether a send only keeps the message in the queue and leaves its
// delivery to a queue run in the background (`envio = diferido`).
bool EnvioCorreo::Diferido() const { return ConCola() && configuracion_->EnvioDiferido; }

void EnvioCorreo::IniciarSesion() {
  falloInicio_.reset();
  configuracion_.reset();
  try {
    ConfiguracionCorreo configuracion = LeerConfiguracion(perfil_);
    // A queue that others can change is refused before anything is kept
    // in it; the profile is then as good as unread: nothing is kept.
    if (!configuracion.Cola.isEmpty() &&
        configuracion.TipoTransporte != ConfiguracionCorreo::Tipo::Maildir) {
      ColaSalida(configuracion.Cola).Comprobar();
    }
    configuracion_ = std::move(configuracion);
    CargarLibreta();
    // Deferred: the background run delivers; the caller's run neither
    // connects nor loads what a transport needs.
    if (!Diferido()) {
      auto transporte = fabrica_(*configuracion_);
      try {
        transporte->IniciarSesion();
      } catch (const FalloCorreo& fallo) {
        if (!ConCola() || fallo.Clase() != ClaseFallo::Temporal) throw;
        // A server that is down delays the message, it does not lose it:
        // the session goes on without a connection and the send queues.
        sinConexion_ = fallo;
      }
      transporte_ = std::move(transporte);
    }
  } catch (const FalloCorreo& fallo) {
    falloInicio_ = ErrorDeFallo(fallo);
    throw *falloInicio_;
  } catch (const ErrorEjecucion& error) {
    falloInicio_ = error;
    throw;
  }
}

// Sends, and writes the outcome to the log when the profile asks for one.
void EnvioCorreo::Enviar(BorradorCorreo& borrador, bool conSesion, bool deLaSesion) {
  const auto inicio = std::chrono::steady_clock::now();
  AsientoEnvio asiento;
  const bool anotar = configuracion_ && configuracion_->RegistroSyslog;
  auto anotarAsiento = [&] {
    if (!anotar) return;
    asiento.Duracion = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - inicio);
    (registro_ != nullptr ? *registro_ : registroSistema_).Anotar(asiento);
  };
  try {
    EnviarOConservar(borrador, conSesion, deLaSesion, asiento, anotar);
  } catch (const ErrorEjecucion& error) {
    // Without a session the message failed for the sign-on's reason.
    const ErrorEjecucion& causa =
        error.Numero() == kErrorCorreoSinSesion && falloInicio_ ? *falloInicio_ : error;
    asiento.NumeroError = causa.Numero();
    asiento.Clase = causa.Clase();
    asiento.Respuesta = causa.Descripcion() + (&causa == &error ? QString() : notaCopia_);
    anotarAsiento();
    throw;
  }
  if (!asiento.Encolado) {
    asiento.Enviado = true;
    asiento.Respuesta = transporte_->Constancia();
  }
  anotarAsiento();
}

// Delivers the message, or keeps it in the queue (see Conservar); fills
// `asiento` with what becomes known on the way (the size only when `medir`).
void EnvioCorreo::EnviarOConservar(BorradorCorreo& borrador, bool conSesion, bool deLaSesion,
                                   AsientoEnvio& asiento, bool medir) {
  if (configuracion_) asiento.Remitente = configuracion_->Remitente.Direccion;
  const ErrorEjecucion sinSesion(kErrorCorreoSinSesion,
                                 QStringLiteral("No se puede enviar: no hay ninguna sesión de "
                                                "correo iniciada"));
  if (!conSesion || (!transporte_ && !Diferido())) {
    // The sign-on failed for good: the operator hears of it as always, and
    // the message is kept in fallidos to be sent once the cause is mended.
    if (falloInicio_ && ConCola()) {
      bool compuesto = false;
      try {
        Componer(borrador, asiento, medir, [this, &compuesto](const MensajeCompuesto& mensaje) {
          compuesto = true;
          ColaSalida(configuracion_->Cola, avisoCola_)
              .Guardar(ColaSalida::Carpeta::Fallidos, mensaje, falloInicio_->Descripcion(),
                       reloj_->Segundos());
        });
      } catch (const FalloCorreo& guardado) {
        // Composed but not kept: said; not composed: the send fails as it would.
        if (compuesto) notaCopia_ = NotaSinCopia(guardado);
      } catch (const ErrorEjecucion&) {
      }
    }
    if (!notaCopia_.isEmpty()) {
      throw ErrorEjecucion(sinSesion.Numero(), sinSesion.Descripcion() + notaCopia_,
                           sinSesion.Clase());
    }
    throw sinSesion;
  }
  if (!deLaSesion) {
    throw ErrorEjecucion(kErrorCorreoSinSesion,
                         QStringLiteral("No se puede enviar: el mensaje no está asociado a la "
                                        "sesión iniciada (identificador 31)"));
  }
  try {
    Componer(borrador, asiento, medir, [this, &asiento](const MensajeCompuesto& compuesto) {
      if (Diferido()) {
        asiento.IdCola =
            ColaSalida(configuracion_->Cola, avisoCola_)
                .Guardar(ColaSalida::Carpeta::Cola, compuesto, QString(), reloj_->Segundos());
        asiento.Encolado = true;
        return;
      }
      // Those who got it from a transaction before the one that failed:
      // the queue or fallidos keeps the message for the others only.
      QStringList entregados;
      MensajeCompuesto contado = compuesto;
      contado.AlEntregar = [&entregados](const QStringList& lote) { entregados += lote; };
      try {
        if (sinConexion_) throw *sinConexion_;
        transporte_->Entregar(contado);
      } catch (const FalloCorreo& original) {
        const FalloCorreo fallo = ConNotaParcial(original, compuesto.Destinatarios, entregados);
        asiento.IdCola = Conservar(compuesto, fallo, entregados);
        asiento.Encolado = true;
        asiento.Clase = fallo.Clase();
        asiento.NumeroError = ErrorDeFallo(fallo).Numero();
        asiento.Respuesta = fallo.Descripcion();
      }
    });
  } catch (const FalloCorreo& fallo) {
    CerrarTransporte();
    throw ErrorDeFallo(fallo);
  } catch (const ErrorEjecucion&) {
    CerrarTransporte();
    throw;
  }
  CerrarTransporte();
  if (Diferido()) EmpezarVaciado();
}

void EnvioCorreo::CerrarTransporte() {
  if (transporte_) transporte_->CerrarSesion();
}

// Starts the background queue run unless one is under way; when it cannot
// be started, the message waits for the next `cartero-cola enviar` (the
// timer), and standard error says so.
void EnvioCorreo::EmpezarVaciado() {
  auto cerrojo = CerrojoVaciado::Tomar(configuracion_->Cola);
  if (!cerrojo) return;
  const QString problema = LanzarVaciado(std::move(*cerrojo));
  if (problema.isEmpty()) return;
  EscribirLinea(stderr, QStringLiteral("cartero: el mensaje espera en la cola de salida, pero %1; "
                                       "saldrá con el próximo «cartero-cola enviar»")
                            .arg(problema));
}

// Resolves the recipients, composes the message and hands it to `usar`.
// Throws what resolving or composing throws, and what `usar` throws.
void EnvioCorreo::Componer(BorradorCorreo& borrador, AsientoEnvio& asiento, bool medir,
                           const std::function<void(const MensajeCompuesto&)>& usar) {
  MensajeCorreo mensaje;
  mensaje.De = configuracion_->Remitente;
  QStringList& sobre = asiento.Destinatarios;
  sobre.clear();
  // Addresses already in the envelope, case-folded: a set, so that tens of
  // thousands of recipients take linear time, not quadratic.
  QSet<QString> enSobre;
  for (Destinatario& d : borrador.Destinatarios) {
    if (!d.Resuelto) d.Resuelto = ResolverDestinatario(d.Nombre, CargarLibreta());
    (d.Tipo == kTipoCopia ? mensaje.Copia : mensaje.Para).push_back(*d.Resuelto);
    if (!enSobre.contains(d.Resuelto->Direccion.toCaseFolded())) {
      enSobre.insert(d.Resuelto->Direccion.toCaseFolded());
      sobre.append(d.Resuelto->Direccion);
    }
  }
  if (sobre.isEmpty()) {
    throw ErrorEjecucion(kErrorCorreoSinDestinatarios,
                         QStringLiteral("No se puede enviar: el mensaje no tiene destinatarios"));
  }
  for (std::size_t i = 0; i < borrador.Adjuntos.size(); ++i) {
    if (borrador.Adjuntos[i].Ruta.trimmed().isEmpty()) {
      throw ErrorEjecucion(kErrorCorreoAdjunto, QStringLiteral("El adjunto %1 («%2») no tiene ruta")
                                                    .arg(i)
                                                    .arg(borrador.Adjuntos[i].Nombre));
    }
  }
  mensaje.Adjuntos = borrador.Adjuntos;
  mensaje.Asunto = borrador.Asunto;
  mensaje.Nota = borrador.Nota;

  const Composicion composicion(mensaje, *reloj_);
  asiento.MessageId = composicion.MessageId();
  if (medir) asiento.Tamano = composicion.Abrir(FinLinea::Crlf)->Tamano();
  MensajeCompuesto compuesto;
  compuesto.Remitente = mensaje.De.Direccion;
  compuesto.Destinatarios = sobre;
  compuesto.Abrir = [&composicion](FinLinea fin, bool duplicarPuntos) {
    return composicion.Abrir(fin, duplicarPuntos);
  };
  usar(compuesto);
}

// After a failed delivery (with the queue on): a message that goes to the
// queue makes the send succeed, since it is accepted for delivery, and its
// queue identifier is returned; one that goes to fallidos, or is not kept,
// fails as before (DecidirDestino), saying so when its copy could not be
// kept.
QString EnvioCorreo::Conservar(const MensajeCompuesto& compuesto, const FalloCorreo& fallo,
                               const QStringList& entregados) {
  const ErrorEjecucion error = ErrorDeFallo(fallo);
  const DestinoTrasFallo destino =
      ConCola() ? DecidirDestino(fallo, false, false, false) : DestinoTrasFallo::Ninguno;
  if (destino == DestinoTrasFallo::Ninguno) throw error;
  const bool enCola = destino == DestinoTrasFallo::Cola;
  QString id;
  try {
    id = ColaSalida(configuracion_->Cola, avisoCola_)
             .Guardar(enCola ? ColaSalida::Carpeta::Cola : ColaSalida::Carpeta::Fallidos, compuesto,
                      fallo.Descripcion(), reloj_->Segundos(), entregados);
  } catch (const FalloCorreo& guardado) {
    if (!enCola) {
      throw ErrorEjecucion(error.Numero(), error.Descripcion() + NotaSinCopia(guardado),
                           error.Clase());
    }
    throw ErrorEjecucion(
        error.Numero(),
        error.Descripcion() + QStringLiteral(" (y no se ha podido guardar en la cola: %1)")
                                  .arg(guardado.Descripcion()),
        error.Clase());
  }
  if (!enCola) throw error;
  return id;
}

void EnvioCorreo::CerrarSesion() {
  CerrarTransporte();
  transporte_.reset();
  sinConexion_.reset();
}
