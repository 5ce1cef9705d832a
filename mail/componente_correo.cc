#include "mail/componente_correo.h"

#include <gmime/gmime.h>

#include <QDateTime>
#include <QRandomGenerator>
#include <QSet>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

#include "cliente/cola/cola.h"
#include "cliente/cola/politica.h"
#include "cliente/cola/vaciado_fondo.h"
#include "cliente/configuracion/configuracion_correo.h"
#include "cliente/entrega/transporte.h"
#include "cliente/mensaje/composicion.h"
#include "cliente/registro/registro_envios.h"
#include "common/error.h"
#include "mail/errores_correo.h"
#include "mail/libreta.h"
#include "mail/propiedades_despacho.h"

namespace {

// GMime, set up once per process. OpenSSL comes with the SMTP module, loaded
// only when SMTP is used, and SIGPIPE is ignored (IgnorarSigpipe) by the two
// transports that write to a peer.
void PrepararBibliotecas() {
  static std::once_flag una;
  std::call_once(una, [] { g_mime_init(); });
}

// What a send adds to its failure when the copy for fallidos could not be
// written either: the operator must not believe it is kept.
QString NotaSinCopia(const FalloCorreo& guardado) {
  return QStringLiteral(" (y no se ha podido guardar una copia en fallidos: %1)")
      .arg(guardado.Descripcion());
}

struct Destinatario {
  QString Nombre;
  int16_t Tipo = kTipoPrincipal;
  std::optional<Buzon> Resuelto;
};

class ComponenteCorreo : public VbMail {
 public:
  ComponenteCorreo(const Perfil& perfil, AvisoCola avisoCola, RegistroEnvios* registro)
      : perfil_(perfil), registro_(registro), avisoCola_(std::move(avisoCola)) {
    PrepararBibliotecas();
    for (const Propiedad& p : kPropiedadesSesion) ajustesSesion_[p.id] = ValorInicial(p.clase);
    for (const Propiedad& p : kPropiedadesMensajes) ajustesMensajes_[p.id] = ValorInicial(p.clase);
  }

  ControlSesion& MAPISess() override { return sesion_; }
  ControlMensajes& MAPIMess() override { return mensajes_; }

 private:
  class Sesion : public ControlSesion {
   public:
    explicit Sesion(ComponenteCorreo& c) : c_(c) {}
    ValorDespacho Leer(int id) override { return c_.LeerSesion(id); }
    void Escribir(int id, const ValorDespacho& valor) override { c_.EscribirSesion(id, valor); }

   private:
    ComponenteCorreo& c_;
  };

  class Mensajes : public ControlMensajes {
   public:
    explicit Mensajes(ComponenteCorreo& c) : c_(c) {}
    ValorDespacho Leer(int id) override { return c_.LeerMensajes(id); }
    void Escribir(int id, const ValorDespacho& valor) override { c_.EscribirMensajes(id, valor); }
    int RecipCount() override { return static_cast<int>(c_.destinatarios_.size()); }
    void RecipIndex(int16_t indice) override { c_.SeleccionarDestinatario(indice); }
    void RecipDisplayName(const QString& nombre) override {
      c_.DestinatarioSeleccionado().Nombre = nombre;
      c_.DestinatarioSeleccionado().Resuelto.reset();
    }
    void RecipType(int16_t tipo) override { c_.TipoDestinatario(tipo); }
    void Action(int16_t accion) override { c_.AccionMensajes(accion); }

   private:
    ComponenteCorreo& c_;
  };

  static inline const QString kSesion = QStringLiteral("sesión");
  static inline const QString kMensajes = QStringLiteral("mensajes");

  ValorDespacho LeerSesion(int id) {
    Buscar(std::begin(kPropiedadesSesion), std::end(kPropiedadesSesion), kSesion, id, false,
           nullptr);
    if (id == kSesionIdentificador) return identificador_;
    return ajustesSesion_[id];
  }

  void EscribirSesion(int id, const ValorDespacho& valor) {
    Buscar(std::begin(kPropiedadesSesion), std::end(kPropiedadesSesion), kSesion, id, true, &valor);
    if (id != kSesionAccion) {
      ajustesSesion_[id] = valor;
      return;
    }
    const int16_t accion = std::get<int16_t>(valor);
    if (accion == kAccionIniciarSesion) {
      IniciarSesion();
    } else if (accion == kAccionCerrarSesion) {
      identificador_ = 0;
      if (transporte_) transporte_->CerrarSesion();
      transporte_.reset();
      sinConexion_.reset();
    } else {
      throw ErrorEjecucion(kErrorCorreoValor,
                           QStringLiteral("La acción %1 del control de sesión no está admitida "
                                          "(1 inicia la sesión, 2 la cierra)")
                               .arg(accion));
    }
  }

  ValorDespacho LeerMensajes(int id) {
    Buscar(std::begin(kPropiedadesMensajes), std::end(kPropiedadesMensajes), kMensajes, id, false,
           nullptr);
    switch (id) {
      case kMensajesAdjuntos:
        return static_cast<int32_t>(adjuntos_.size());
      case kMensajesIndiceAdjunto:
        return static_cast<int32_t>(indiceAdjunto_);
      case kMensajesNombreAdjunto:
        return AdjuntoSeleccionado().Nombre;
      case kMensajesRutaAdjunto:
        return AdjuntoSeleccionado().Ruta;
      default:
        return ajustesMensajes_[id];
    }
  }

  void EscribirMensajes(int id, const ValorDespacho& valor) {
    Buscar(std::begin(kPropiedadesMensajes), std::end(kPropiedadesMensajes), kMensajes, id, true,
           &valor);
    switch (id) {
      case kMensajesSesion: {
        const int32_t sesion = std::get<int32_t>(valor);
        if (identificador_ == 0 || sesion != identificador_) {
          throw ErrorEjecucion(kErrorCorreoSesionAjena,
                               QStringLiteral("El identificador de sesión %1 no corresponde a "
                                              "la sesión iniciada")
                                   .arg(sesion));
        }
        break;
      }
      case kMensajesIndiceAdjunto: {
        const int32_t indice = std::get<int32_t>(valor);
        const int cuantos = static_cast<int>(adjuntos_.size());
        if (indice < 0 || indice > cuantos) throw FueraDeIntervalo("adjunto", indice, cuantos);
        if (indice == cuantos) adjuntos_.emplace_back();
        indiceAdjunto_ = indice;
        break;
      }
      case kMensajesNombreAdjunto:
        AdjuntoSeleccionado().Nombre = std::get<QString>(valor);
        break;
      case kMensajesRutaAdjunto:
        AdjuntoSeleccionado().Ruta = std::get<QString>(valor);
        break;
      case kMensajesAccion:
        AccionMensajes(std::get<int16_t>(valor));
        return;
      default:
        break;
    }
    ajustesMensajes_[id] = valor;
  }

  Adjunto& AdjuntoSeleccionado() {
    if (indiceAdjunto_ < 0 || indiceAdjunto_ >= static_cast<int>(adjuntos_.size())) {
      throw ErrorEjecucion(kErrorCorreoValor,
                           QStringLiteral("No hay ningún adjunto seleccionado: escriba antes su "
                                          "índice (identificador 7)"));
    }
    return adjuntos_[indiceAdjunto_];
  }

  void SeleccionarDestinatario(int16_t indice) {
    const int cuantos = static_cast<int>(destinatarios_.size());
    if (indice < 0 || indice > cuantos) throw FueraDeIntervalo("destinatario", indice, cuantos);
    if (indice == cuantos) destinatarios_.emplace_back();
    indiceDestinatario_ = indice;
  }

  Destinatario& DestinatarioSeleccionado() {
    if (indiceDestinatario_ < 0 || indiceDestinatario_ >= static_cast<int>(destinatarios_.size())) {
      throw ErrorEjecucion(kErrorCorreoValor,
                           QStringLiteral("No hay ningún destinatario seleccionado"));
    }
    return destinatarios_[indiceDestinatario_];
  }

  void TipoDestinatario(int16_t tipo) {
    if (tipo != kTipoPrincipal && tipo != kTipoCopia) {
      throw ErrorEjecucion(kErrorCorreoValor,
                           QStringLiteral("El tipo de destinatario %1 no es válido (1 principal, "
                                          "2 copia)")
                               .arg(tipo));
    }
    DestinatarioSeleccionado().Tipo = tipo;
  }

  void AccionMensajes(int16_t accion) {
    switch (accion) {
      case kAccionEnviar:
        Enviar();
        return;
      case kAccionNuevoMensaje:
        adjuntos_.clear();
        destinatarios_.clear();
        indiceAdjunto_ = indiceDestinatario_ = 0;
        ajustesMensajes_[kMensajesAsunto] = QString();
        ajustesMensajes_[kMensajesTexto] = QString();
        return;
      case kAccionResolver: {
        Destinatario& d = DestinatarioSeleccionado();
        d.Resuelto = ResolverDestinatario(d.Nombre, CargarLibreta());
        return;
      }
      case kAccionBorrarDestinatario:
        DestinatarioSeleccionado();
        destinatarios_.erase(destinatarios_.begin() + indiceDestinatario_);
        // Keep a recipient selected, so that repeated deletes empty the list.
        if (indiceDestinatario_ >= static_cast<int>(destinatarios_.size()) &&
            indiceDestinatario_ > 0) {
          --indiceDestinatario_;
        }
        return;
      default:
        throw ErrorEjecucion(kErrorCorreoValor,
                             QStringLiteral("La acción %1 del control de mensajes no está "
                                            "admitida (3 envía, 6 mensaje nuevo, 13 resuelve, 14 "
                                            "borra un destinatario)")
                                 .arg(accion));
    }
  }

  // The address book of the profile, read on first need; null without one.
  const Libreta* CargarLibreta() {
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
  bool ConCola() const {
    return configuracion_ && !configuracion_->Cola.isEmpty() &&
           configuracion_->TipoTransporte != ConfiguracionCorreo::Tipo::Maildir;
  }

  // Whether a send only keeps the message in the queue and leaves its
  // delivery to a queue run in the background (`envio = diferido`).
  bool Diferido() const { return ConCola() && configuracion_->EnvioDiferido; }

  void IniciarSesion() {
    if (identificador_ != 0) return;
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
        auto transporte = CrearTransporte(*configuracion_);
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
    identificador_ = static_cast<int32_t>(QRandomGenerator::global()->bounded(1, INT32_MAX));
  }

  // Sends, and writes the outcome to the log when the profile asks for one.
  void Enviar() {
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
      EnviarOConservar(asiento, anotar);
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
  void EnviarOConservar(AsientoEnvio& asiento, bool medir) {
    if (configuracion_) asiento.Remitente = configuracion_->Remitente.Direccion;
    const ErrorEjecucion sinSesion(kErrorCorreoSinSesion,
                                   QStringLiteral("No se puede enviar: no hay ninguna sesión de "
                                                  "correo iniciada"));
    if (identificador_ == 0 || (!transporte_ && !Diferido())) {
      // The sign-on failed for good: the operator hears of it as always, and
      // the message is kept in fallidos to be sent once the cause is mended.
      if (falloInicio_ && ConCola()) {
        bool compuesto = false;
        try {
          Componer(asiento, medir, [this, &compuesto](const MensajeCompuesto& mensaje) {
            compuesto = true;
            ColaSalida(configuracion_->Cola, avisoCola_)
                .Guardar(ColaSalida::Carpeta::Fallidos, mensaje, falloInicio_->Descripcion(),
                         QDateTime::currentSecsSinceEpoch());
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
    if (std::get<int32_t>(ajustesMensajes_[kMensajesSesion]) != identificador_) {
      throw ErrorEjecucion(kErrorCorreoSinSesion,
                           QStringLiteral("No se puede enviar: el mensaje no está asociado a la "
                                          "sesión iniciada (identificador 31)"));
    }
    try {
      Componer(asiento, medir, [this, &asiento](const MensajeCompuesto& compuesto) {
        if (Diferido()) {
          asiento.IdCola = ColaSalida(configuracion_->Cola, avisoCola_)
                               .Guardar(ColaSalida::Carpeta::Cola, compuesto, QString(),
                                        QDateTime::currentSecsSinceEpoch());
          asiento.Encolado = true;
          return;
        }
        try {
          if (sinConexion_) throw *sinConexion_;
          transporte_->Entregar(compuesto);
        } catch (const FalloCorreo& fallo) {
          asiento.IdCola = Conservar(compuesto, fallo);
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

  void CerrarTransporte() {
    if (transporte_) transporte_->CerrarSesion();
  }

  // Starts the background queue run unless one is under way; when it cannot
  // be started, the message waits for the next `cartero-cola enviar` (the
  // timer), and standard error says so.
  void EmpezarVaciado() {
    auto cerrojo = CerrojoVaciado::Tomar(configuracion_->Cola);
    if (!cerrojo) return;
    const QString problema = LanzarVaciado(std::move(*cerrojo));
    if (problema.isEmpty()) return;
    const QByteArray linea = QStringLiteral(
                                 "cartero: el mensaje espera en la cola de salida, "
                                 "pero %1; saldrá con el próximo «cartero-cola "
                                 "enviar»\n")
                                 .arg(problema)
                                 .toLocal8Bit();
    std::fwrite(linea.constData(), 1, static_cast<size_t>(linea.size()), stderr);
    std::fflush(stderr);
  }

  // Resolves the recipients, composes the message and hands it to `usar`.
  // Throws what resolving or composing throws, and what `usar` throws.
  void Componer(AsientoEnvio& asiento, bool medir,
                const std::function<void(const MensajeCompuesto&)>& usar) {
    MensajeCorreo mensaje;
    mensaje.De = configuracion_->Remitente;
    QStringList& sobre = asiento.Destinatarios;
    sobre.clear();
    // Addresses already in the envelope, case-folded: a set, so that tens of
    // thousands of recipients take linear time, not quadratic.
    QSet<QString> enSobre;
    for (Destinatario& d : destinatarios_) {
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
    for (std::size_t i = 0; i < adjuntos_.size(); ++i) {
      if (adjuntos_[i].Ruta.trimmed().isEmpty()) {
        throw ErrorEjecucion(
            kErrorCorreoAdjunto,
            QStringLiteral("El adjunto %1 («%2») no tiene ruta").arg(i).arg(adjuntos_[i].Nombre));
      }
    }
    mensaje.Adjuntos = adjuntos_;
    mensaje.Asunto = std::get<QString>(ajustesMensajes_[kMensajesAsunto]);
    mensaje.Nota = std::get<QString>(ajustesMensajes_[kMensajesTexto]);

    const Composicion composicion(mensaje);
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
  QString Conservar(const MensajeCompuesto& compuesto, const FalloCorreo& fallo) {
    const ErrorEjecucion error = ErrorDeFallo(fallo);
    const DestinoTrasFallo destino =
        ConCola() ? DecidirDestino(fallo, false, false, false) : DestinoTrasFallo::Ninguno;
    if (destino == DestinoTrasFallo::Ninguno) throw error;
    const bool enCola = destino == DestinoTrasFallo::Cola;
    QString id;
    try {
      id = ColaSalida(configuracion_->Cola, avisoCola_)
               .Guardar(enCola ? ColaSalida::Carpeta::Cola : ColaSalida::Carpeta::Fallidos,
                        compuesto, fallo.Descripcion(), QDateTime::currentSecsSinceEpoch());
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

  Perfil perfil_;
  Sesion sesion_{*this};
  Mensajes mensajes_{*this};

  std::map<int, ValorDespacho> ajustesSesion_;
  std::optional<ConfiguracionCorreo> configuracion_;
  std::unique_ptr<Transporte> transporte_;
  RegistroEnvios* registro_;  // null: registroSistema_
  RegistroSyslog registroSistema_;
  AvisoCola avisoCola_;
  std::optional<FalloCorreo> sinConexion_;     // signed on without a connection
  std::optional<ErrorEjecucion> falloInicio_;  // why the last sign-on failed
  QString notaCopia_;  // NotaSinCopia when a failed send's copy was not kept
  int32_t identificador_ = 0;
  std::optional<Libreta> libreta_;
  bool conLibreta_ = false;

  std::map<int, ValorDespacho> ajustesMensajes_;
  std::vector<Adjunto> adjuntos_;
  int indiceAdjunto_ = 0;
  std::vector<Destinatario> destinatarios_;
  int indiceDestinatario_ = 0;
};

}  // namespace

std::unique_ptr<VbMail> CrearVbMail(const Perfil& perfil, AvisoCola avisoCola,
                                    RegistroEnvios* registro) {
  return std::make_unique<ComponenteCorreo>(perfil, std::move(avisoCola), registro);
}
