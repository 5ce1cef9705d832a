#include "cola/vaciado.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>

#include <QSet>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "cliente/cola/politica.h"
#include "cliente/cola/progreso_destinatarios.h"
#include "cliente/cola/vaciado_fondo.h"
#include "cliente/entrega/transporte.h"
#include "cliente/fallo_correo.h"
#include "common/descriptor.h"
#include "common/directorios.h"

namespace {

// How long a run that holds the background lock waits for another message
// once the queue is empty: a caller that sends many messages, one mailer
// each, keeps one run and one session instead of starting one per gap.
constexpr int kEsperaNovedadesMs = 1000;
// A run a mailer started whose session failed (a server restarting, a lost
// connection) signs on again after this pause, doubled each time, at most
// kReconexiones times in a row: the messages callers keep queueing meanwhile
// go in the same run rather than wait for the next caller or the timer.
constexpr int kPausaReconexionMs = 1000;
constexpr int kReconexiones = 3;

// A signalfd for the stop signals (SIGTERM, SIGINT, SIGHUP), which the
// command holds back while the queue is sent; invalid when none can be made.
Descriptor SenalesParada() {
  sigset_t parada;
  sigemptyset(&parada);
  for (const int senal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&parada, senal);
  return Descriptor(::signalfd(-1, &parada, SFD_CLOEXEC | SFD_NONBLOCK));
}

// Watches the queue folder for a message renamed into place, and for a stop
// signal (SIGTERM, SIGINT, SIGHUP), held back while the queue is sent, so
// that a stop never waits out the whole wait.
class VigiaCola {
 public:
  explicit VigiaCola(const QString& carpeta)
      : inotify_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), senales_(SenalesParada()) {
    if (inotify_.Valido() &&
        ::inotify_add_watch(inotify_.fd(), RutaLocal(carpeta).constData(), IN_MOVED_TO) < 0) {
      inotify_ = Descriptor();
    }
  }
  // Whether something was renamed into the folder, or a stop signal is
  // pending, within `milisegundos` of the watch's start; false at once when
  // it cannot watch. The signal itself is left pending for whoever looks.
  bool Esperar(int milisegundos) {
    if (!inotify_.Valido()) return false;
    pollfd espera[2] = {{inotify_.fd(), POLLIN, 0}, {senales_.fd(), POLLIN, 0}};
    return ::poll(espera, senales_.Valido() ? 2 : 1, milisegundos) > 0;
  }

 private:
  Descriptor inotify_;
  Descriptor senales_;
};

// Waits `milisegundos` unless a stop signal is pending first, which is left
// pending for whoever looks.
void Pausa(int milisegundos) {
  const Descriptor senales = SenalesParada();
  pollfd espera{senales.fd(), POLLIN, 0};
  ::poll(&espera, senales.Valido() ? 1 : 0, milisegundos);
}

QString NombreSenal(int senal) {
  switch (senal) {
    case SIGTERM:
      return QStringLiteral("SIGTERM");
    case SIGINT:
      return QStringLiteral("SIGINT");
    case SIGHUP:
      return QStringLiteral("SIGHUP");
    default:
      return QString::number(senal);
  }
}

class Vaciado {
 public:
  Vaciado(const ColaSalida& cola, const ConfiguracionCorreo& configuracion, bool soloVencidos,
          EntornoOrdenCola& entorno)
      : cola_(cola),
        configuracion_(configuracion),
        soloVencidos_(soloVencidos),
        entorno_(entorno) {}

  int Ejecutar() {
    cola_.Limpiar(entorno_.Ahora());
    std::optional<CerrojoVaciado> cerrojo =
        CerrojoVaciado::Heredado(cola_.Ruta(ColaSalida::Carpeta::Cola));
    // Only a run a mailer started waits for more: one run by hand or by the
    // timer ends as soon as the queue is done.
    const bool esperarNovedades = cerrojo.has_value();
    if (!cerrojo) cerrojo = CerrojoVaciado::Tomar(cola_.Ruta(ColaSalida::Carpeta::Cola));
    while (!Detener()) {
      if (Pasada() && !falloSesion_) continue;
      // A background run whose session failed signs on again after a pause
      // (Reanudar); one that cannot, or a run by hand, ends there.
      if (falloSesion_ && esperarNovedades && Reanudar()) continue;
      if (!esperarNovedades || falloSesion_) break;
      // The watch starts before the look that might miss a message.
      VigiaCola vigia(cola_.Ruta(ColaSalida::Carpeta::Cola));
      if (Pasada()) continue;
      if (!vigia.Esperar(kEsperaNovedadesMs)) break;
    }
    // A mailer that kept a message while the lock was held started no run
    // of its own: one more look after letting it go finds that message.
    if (cerrojo) {
      cerrojo.reset();
      while (!Detener() && !falloSesion_ && Pasada()) {
      }
    }
    if (transporte_) transporte_->CerrarSesion();

    qsizetype ajenos = 0;
    for (const QString& id : ajenos_) ajenos += cola_.Existe(ColaSalida::Carpeta::Cola, id);
    if (ajenos > 0) {
      entorno_.Salida(Mensajes(ajenos) +
                      QStringLiteral(" en manos de otra ejecución de cartero-cola"));
    }
    if (quedan_ > 0) {
      entorno_.Salida(Mensajes(quedan_) + (quedan_ == 1 ? QStringLiteral(" sigue en la cola")
                                                        : QStringLiteral(" siguen en la cola")));
    }
    if (senal_ != 0) {
      entorno_.Error(QStringLiteral("cartero-cola: detenido por %1; los mensajes que quedan "
                                    "siguen en la cola")
                         .arg(NombreSenal(senal_)));
      return SalidaPorSenal(senal_);
    }
    if (movidos_ > 0) return SalidaDeFallo(TipoFallo::Permanente);
    return quedan_ > 0 ? SalidaDeFallo(TipoFallo::Temporal) : kSalidaBien;
  }

 private:
  bool Detener() {
    if (senal_ == 0 && entorno_.Senal) senal_ = entorno_.Senal();
    return senal_ != 0;
  }

  // After the session failed: waits, forgets the failed session and makes
  // the messages that were not offered since new to this run, so that the
  // next look offers them over a new one. False, changing nothing, after
  // kReconexiones in a row; for a failure no pause mends (a refused or
  // missing password, which tried again might lock the account; an
  // untrusted certificate); and when a stop signal came during the pause.
  bool Reanudar() {
    if (reconexiones_ >= kReconexiones || falloSesion_->Tipo() != TipoFallo::Temporal ||
        falloSesion_->Causa() == CausaFallo::Autenticacion ||
        falloSesion_->Causa() == CausaFallo::Clave) {
      return false;
    }
    Pausa(kPausaReconexionMs << reconexiones_);
    ++reconexiones_;
    if (Detener()) return false;
    transporte_.reset();
    falloSesion_.reset();
    alIniciarSesion_ = false;
    for (const QString& id : sinOfrecer_) vistos_.remove(id);
    quedan_ -= static_cast<int>(sinOfrecer_.size());
    sinOfrecer_.clear();
    return true;
  }

  // One look at the queue: tries each message not seen before in this run.
  // Returns whether there was any.
  bool Pasada() {
    bool nuevos = false;
    for (const ColaSalida::Entrada& entrada : cola_.Listar(ColaSalida::Carpeta::Cola)) {
      if (Detener()) break;
      if (vistos_.contains(entrada.Id)) continue;
      if (entrada.DuenoAjeno) {
        // Nothing of it can be trusted, moved or written: it is named once
        // per run and holds neither the run nor its status.
        vistos_.insert(entrada.Id);
        entorno_.Salida(
            QStringLiteral("%1: carpeta de otro usuario (uid %2): no se envía nunca; que la "
                           "retire quien administra la máquina")
                .arg(entrada.Id)
                .arg(*entrada.DuenoAjeno));
        continue;
      }
      auto reclamo = cola_.Reclamar(ColaSalida::Carpeta::Cola, entrada.Id);
      if (!reclamo) {
        // Another run holds it, or has delivered it since the listing.
        ajenos_.insert(entrada.Id);
        continue;
      }
      ajenos_.remove(entrada.Id);
      vistos_.insert(entrada.Id);
      nuevos = true;
      Tratar(*reclamo);
    }
    return nuevos;
  }

  void Tratar(ColaSalida::Reclamo& reclamo) {
    const std::int64_t ahora = entorno_.Ahora();
    // Delivered by an earlier run that could not remove it: never sent again.
    if (reclamo.EntregaAnotada()) {
      QuitarEntregado(reclamo, reclamo.RespuestaEntrega());
      return;
    }
    if (!reclamo.Problema().isEmpty()) {
      PasarAFallidos(reclamo, reclamo.Problema(), ahora, false);
      return;
    }
    const SobreGuardado& sobre = *reclamo.Sobre();
    const bool caducado = ahora - sobre.Encolado > configuracion_.Caducidad;
    if (soloVencidos_ && !caducado && ProximoIntento(sobre) > ahora) return;

    // A run killed after its last transaction and before the removal left
    // a message that every recipient already has.
    if (reclamo.Mensaje().Destinatarios.isEmpty()) {
      if (Cambiar(reclamo, [&] { reclamo.Entregado(); })) {
        entorno_.Salida(QStringLiteral("%1: entregado").arg(reclamo.Id()));
      }
      return;
    }
    // Once the session failed, later messages are not offered at all.
    const bool sinProbar = falloSesion_.has_value();
    bool alIniciarSesion = false;
    const std::optional<FalloCorreo> fallo = Entregar(reclamo, alIniciarSesion);
    if (!fallo) {
      reconexiones_ = 0;
      QuitarEntregado(reclamo, transporte_->Constancia());
      return;
    }
    const QString descripcion = fallo->Descripcion() + NotaParcial(reclamo);
    switch (DecidirDestino(*fallo, caducado, true, alIniciarSesion)) {
      case DestinoTrasFallo::Ninguno:
      case DestinoTrasFallo::Cola:
        // An attempt it never had would put its next one off for nothing
        // (ProximoIntento): it stays exactly as it was.
        if (sinProbar) {
          sinOfrecer_.insert(reclamo.Id());
          ++quedan_;
          return;
        }
        // It stays in the queue whether or not the attempt could be written
        // down (Cambiar says when not).
        Cambiar(reclamo, [&] { reclamo.AnotarFallo(descripcion, ahora); });
        if (!falloSesion_) {
          entorno_.Salida(
              QStringLiteral("%1: sigue en la cola: %2").arg(reclamo.Id(), descripcion));
        }
        ++quedan_;
        return;
      case DestinoTrasFallo::Fallidos:
        break;
    }
    const QString motivo =
        caducado ? QStringLiteral("Caducado: lleva en la cola más de %1 (último fallo: %2)")
                       .arg(TextoAntiguedad(configuracion_.Caducidad), descripcion)
                 : descripcion;
    PasarAFallidos(reclamo, motivo, ahora, caducado);
  }

  void PasarAFallidos(ColaSalida::Reclamo& reclamo, const QString& motivo, std::int64_t ahora,
                      bool caducado) {
    if (Cambiar(reclamo, [&] { reclamo.PasarAFallidos(motivo, ahora, caducado); })) {
      entorno_.Salida(QStringLiteral("%1: pasa a fallidos: %2").arg(reclamo.Id(), motivo));
      ++movidos_;
    } else {
      entorno_.Salida(QStringLiteral("%1: sigue en la cola: no se ha podido pasar a fallidos: %2")
                          .arg(reclamo.Id(), motivo));
      ++quedan_;
    }
  }

  // The server accepted it (now or in an earlier run): it leaves the queue.
  // Once its delivery is marked it is never sent again, even when it cannot
  // leave; a next run only removes it.
  void QuitarEntregado(ColaSalida::Reclamo& reclamo, const QString& respuesta) {
    const bool anotadaAntes = reclamo.EntregaAnotada();
    try {
      reclamo.Entregado(respuesta);
      entorno_.Salida(
          anotadaAntes
              ? QStringLiteral("%1: ya estaba entregado; se quita de la cola").arg(reclamo.Id())
              : QStringLiteral("%1: entregado").arg(reclamo.Id()));
      return;
    } catch (const FalloCorreo& fallo) {
      if (reclamo.EntregaAnotada()) {
        entorno_.Salida(QStringLiteral("%1: entregado").arg(reclamo.Id()));
        entorno_.Error(QStringLiteral("cartero-cola: %1: entregado, pero no se puede quitar de la "
                                      "cola (%2); no se volverá a enviar y se quitará en la "
                                      "próxima ejecución")
                           .arg(reclamo.Id(), fallo.Descripcion()));
        return;
      }
      NoAnotado(reclamo, fallo);
      entorno_.Salida(QStringLiteral("%1: entregado, pero sigue en la cola: no se ha podido anotar")
                          .arg(reclamo.Id()));
      ++quedan_;
    }
  }

  // How far a list that went out in part got, for the failure's
  // description; empty when nobody has the message yet.
  static QString NotaParcial(const ColaSalida::Reclamo& reclamo) {
    const QStringList entregados = reclamo.Entregados();
    if (entregados.isEmpty()) return {};
    const QStringList& todos = reclamo.Sobre()->Destinatarios;
    return NotaEntregaParcial(entregados.size(), todos.size(), Pendientes(todos, entregados));
  }

  // Offers the message over the run's session, signing on first when there
  // is none. Once the session failed, every later message fails the same
  // way without another try; `alIniciarSesion` says the failure came while
  // signing on.
  std::optional<FalloCorreo> Entregar(const ColaSalida::Reclamo& reclamo, bool& alIniciarSesion) {
    alIniciarSesion = alIniciarSesion_;
    if (falloSesion_) return falloSesion_;
    try {
      if (!transporte_) {
        // The size first: a message the server will not take is refused
        // before the password command runs. A message that cannot be read
        // fails on its own, not as the session.
        const std::uint64_t tamano = reclamo.Mensaje().Abrir(FinLinea::Crlf, true)->Tamano();
        alIniciarSesion = true;
        auto nuevo = CrearTransporte(configuracion_);
        nuevo->IniciarSesionPara(tamano);
        transporte_ = std::move(nuevo);
        alIniciarSesion = false;
      }
      transporte_->Entregar(reclamo.Mensaje());
      return std::nullopt;
    } catch (const FalloCorreo& fallo) {
      if (alIniciarSesion || fallo.DeSesion()) FalloDeSesion(fallo, alIniciarSesion);
      return fallo;
    }
  }

  // Said once: every message of the run stays in the queue for it.
  void FalloDeSesion(const FalloCorreo& fallo, bool alIniciarSesion) {
    falloSesion_ = fallo;
    alIniciarSesion_ = alIniciarSesion;
    entorno_.Error(QStringLiteral("cartero-cola: no hay sesión con el servidor: %1; los mensajes "
                                  "siguen en la cola y se reintentarán")
                       .arg(fallo.Descripcion()));
    if (fallo.Causa() == CausaFallo::Autenticacion || fallo.Causa() == CausaFallo::Clave ||
        fallo.Tipo() == TipoFallo::Configuracion) {
      entorno_.Error(
          QStringLiteral("cartero-cola: es un problema de configuración: corrija el "
                         "perfil («usuario», «clave_comando», «autenticacion»); hasta "
                         "entonces no saldrá ningún mensaje"));
    }
  }

  // Makes `cambio` to `reclamo`; false when it cannot be written (a full
  // disk): the message stays as it was, said once on Error, each time in the
  // log. The caller says what became of the message and counts it.
  bool Cambiar(const ColaSalida::Reclamo& reclamo, const std::function<void()>& cambio) {
    try {
      cambio();
      return true;
    } catch (const FalloCorreo& fallo) {
      NoAnotado(reclamo, fallo);
      return false;
    }
  }

  void NoAnotado(const ColaSalida::Reclamo& reclamo, const FalloCorreo& fallo) {
    if (!dichoNoAnotado_) {
      dichoNoAnotado_ = true;
      entorno_.Error(QStringLiteral("cartero-cola: %1: no se puede anotar en la cola lo que le "
                                    "ha pasado (%2); sigue como estaba y se sigue con los demás")
                         .arg(reclamo.Id(), fallo.Descripcion()));
    }
    if (entorno_.Aviso) {
      SucesoCola suceso;
      suceso.Que = SucesoCola::Tipo::NoAnotado;
      suceso.Id = reclamo.Id();
      suceso.MessageId = reclamo.MessageId();
      if (reclamo.Sobre()) {
        suceso.Remitente = reclamo.Sobre()->Remitente;
        suceso.Destinatarios = reclamo.Sobre()->Destinatarios;
      }
      suceso.Descripcion = fallo.Descripcion();
      entorno_.Aviso(suceso);
    }
  }

  const ColaSalida& cola_;
  const ConfiguracionCorreo& configuracion_;
  const bool soloVencidos_;
  EntornoOrdenCola& entorno_;

  std::unique_ptr<Transporte> transporte_;
  std::optional<FalloCorreo> falloSesion_;
  bool alIniciarSesion_ = false;
  QSet<QString> vistos_;  // claimed once in this run: never tried twice
  QSet<QString> ajenos_;  // held by another run at the last look
  // Left as they were after the session failed: offered again when the run
  // signs on again (Reanudar).
  QSet<QString> sinOfrecer_;
  int reconexiones_ = 0;  // sign-ons again since the last delivery
  int movidos_ = 0;
  int quedan_ = 0;  // tried in this run and still in the queue
  int senal_ = 0;
  bool dichoNoAnotado_ = false;
};

}  // namespace

int VaciarCola(const ColaSalida& cola, const ConfiguracionCorreo& configuracion, bool soloVencidos,
               EntornoOrdenCola& entorno) {
  return Vaciado(cola, configuracion, soloVencidos, entorno).Ejecutar();
}
