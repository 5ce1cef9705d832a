#include "mail/componente_correo.h"

#include <gmime/gmime.h>

#include <QRandomGenerator>
#include <map>
#include <mutex>
#include <optional>

#include "common/error.h"
#include "mail/envio_correo.h"
#include "mail/errores_correo.h"
#include "mail/propiedades_despacho.h"

namespace {

// GMime, set up once per process. OpenSSL comes with the SMTP module, loaded
// only when SMTP is used, and SIGPIPE is ignored (IgnorarSigpipe) by the two
// transports that write to a peer.
void PrepararBibliotecas() {
  static std::once_flag una;
  // Several components may be created, even from different threads; call_once makes the later ones
  // wait until the first initialisation has finished.
  std::call_once(una, [] { g_mime_init(); });
}

class ComponenteCorreo : public VbMail {
 public:
  ComponenteCorreo(const Perfil& perfil, AvisoCola avisoCola, RegistroEnvios* registro,
                   FabricaTransporte fabrica)
      : envio_(perfil, std::move(avisoCola), registro, RelojSistema(), std::move(fabrica)) {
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
      // A resolution belongs to the name it was looked up for, so changing the name discards it.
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
    // The action is a command, not a setting: it runs and is not stored in the map.
    if (id != kSesionAccion) {
      ajustesSesion_[id] = valor;
      return;
    }
    const int16_t accion = std::get<int16_t>(valor);
    if (accion == kAccionIniciarSesion) {
      IniciarSesion();
    } else if (accion == kAccionCerrarSesion) {
      // Cleared before the call, so the component counts as signed off even if CerrarSesion
      // throws.
      identificador_ = 0;
      envio_.CerrarSesion();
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
    // Count, index, name and path come from the live attachment list; the copies that
    // EscribirMensajes leaves in the map are not used for them.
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
        // The test for 0 is needed because, without a session, writing 0 would otherwise equal
        // identificador_ and be accepted.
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
        // With two attachments, 0 and 1 select an existing one, 2 appends an empty one and selects
        // it, and 3 has already been rejected above.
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
        // Returns instead of breaking so that the action is not stored as a setting below.
        return;
      default:
        break;
    }
    // Reached only once the checks above have passed, so a rejected session identifier or index
    // leaves the previous value in place.
    ajustesMensajes_[id] = valor;
  }

  Adjunto& AdjuntoSeleccionado() {
    // An index of 0 does not imply a selection: with an empty list, 0 >= 0 holds and this throws.
    // The returned reference lasts only until the list grows or is cleared.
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
    // Same rule as for attachments: writing the current count adds an empty recipient and selects
    // it.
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
        // Both lists are now empty, so index 0 selects nothing until an index is written again.
        // The session identifier and the remaining settings carry over to the new message.
        indiceAdjunto_ = indiceDestinatario_ = 0;
        ajustesMensajes_[kMensajesAsunto] = QString();
        ajustesMensajes_[kMensajesTexto] = QString();
        return;
      case kAccionResolver: {
        Destinatario& d = DestinatarioSeleccionado();
        d.Resuelto = envio_.Resolver(d.Nombre);
        return;
      }
      case kAccionBorrarDestinatario:
        // Called only for its range check, which must throw before erase gets an invalid iterator.
        DestinatarioSeleccionado();
        destinatarios_.erase(destinatarios_.begin() + indiceDestinatario_);
        // Keep a recipient selected, so that repeated deletes empty the list.
        if (indiceDestinatario_ >= static_cast<int>(destinatarios_.size()) &&
            indiceDestinatario_ > 0) {
          // Deleting index 2 of three leaves two, and 2 >= 2 moves the selection to 1. Deleting
          // from the middle keeps the index, which then names the following recipient.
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

  void IniciarSesion() {
    // Signing on again while a session is open keeps that session and its identifier.
    if (identificador_ != 0) return;
    envio_.IniciarSesion();
    // Drawn only after the sign-on returns, so a failure leaves 0. The range starts at 1 because 0
    // means no session.
    identificador_ = static_cast<int32_t>(QRandomGenerator::global()->bounded(1, INT32_MAX));
  }

  void Enviar() {
    BorradorCorreo borrador{destinatarios_, adjuntos_,
                            std::get<QString>(ajustesMensajes_[kMensajesAsunto]),
                            std::get<QString>(ajustesMensajes_[kMensajesTexto])};
    // Both flags are needed: with no session, a stored 0 would match identificador_. After signing
    // off and on again, the message still holds the old identifier until the new one is written.
    envio_.Enviar(borrador, identificador_ != 0,
                  std::get<int32_t>(ajustesMensajes_[kMensajesSesion]) == identificador_);
  }

  EnvioCorreo envio_;
  // The controls keep a reference to this object, so it must stay at the same address for as long
  // as they are used.
  Sesion sesion_{*this};
  Mensajes mensajes_{*this};

  std::map<int, ValorDespacho> ajustesSesion_;
  int32_t identificador_ = 0;

  std::map<int, ValorDespacho> ajustesMensajes_;
  std::vector<Adjunto> adjuntos_;
  int indiceAdjunto_ = 0;
  std::vector<Destinatario> destinatarios_;
  int indiceDestinatario_ = 0;
};

}  // namespace

std::unique_ptr<VbMail> CrearVbMail(const Perfil& perfil, AvisoCola avisoCola,
                                    RegistroEnvios* registro, FabricaTransporte fabrica) {
  return std::make_unique<ComponenteCorreo>(perfil, std::move(avisoCola), registro,
                                            std::move(fabrica));
}
