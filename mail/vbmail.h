#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <variant>

// A value passed through a control's dispatch interface: a 16-bit or 32-bit
// integer, a text or a yes/no value. A control refuses a value of the wrong
// kind with a run-time error.
using ValorDespacho = std::variant<int16_t, int32_t, QString, bool>;

// Dispatch identifiers of the session control, with the kind of value each
// holds.
constexpr int kSesionAccion = 4;          // 16-bit, write only: kAccionIniciarSesion...
constexpr int kSesionIdentificador = 5;   // 32-bit, read only: 0 without a session
constexpr int kSesionContrasena = 7;      // text
constexpr int kSesionUsuario = 6;         // text
constexpr int kSesionDescargar = 2;       // yes/no
constexpr int kSesionNuevaSesion = 3;     // yes/no
constexpr int kSesionMostrarDialogo = 1;  // yes/no

// Dispatch identifiers of the messages control.
constexpr int kMensajesModo = 19;             // 32-bit
constexpr int kMensajesSesion = 31;           // 32-bit: the session to send with
constexpr int kMensajesAdjuntos = 6;          // 32-bit, read only: attachments so far
constexpr int kMensajesIndiceAdjunto = 7;     // 32-bit: selects an attachment
constexpr int kMensajesNombreAdjunto = 8;     // text: the selected attachment's name
constexpr int kMensajesRutaAdjunto = 9;       // text: the selected attachment's path
constexpr int kMensajesPosicionAdjunto = 11;  // 16-bit
constexpr int kMensajesAsunto = 32;           // text
constexpr int kMensajesTexto = 20;            // text: the note
constexpr int kMensajesAcuse = 24;            // yes/no
constexpr int kMensajesAccion = 34;           // 16-bit, write only: kAccionEnviar...

// Actions of the session control (kSesionAccion).
constexpr int16_t kAccionIniciarSesion = 1;
constexpr int16_t kAccionCerrarSesion = 2;
// Actions of the messages control (kMensajesAccion, and ControlMensajes::Action
// for the last two).
constexpr int16_t kAccionEnviar = 3;
constexpr int16_t kAccionNuevoMensaje = 6;
constexpr int16_t kAccionResolver = 13;            // resolves the selected recipient
constexpr int16_t kAccionBorrarDestinatario = 14;  // deletes the selected recipient

// Recipient types (ControlMensajes::RecipType).
constexpr int16_t kTipoPrincipal = 1;
constexpr int16_t kTipoCopia = 2;

// The session control: signs on to the mail component. Reached by dispatch
// identifier. Every operation succeeds or throws ErrorEjecucion.
class ControlSesion {
 public:
  virtual ~ControlSesion() = default;
  virtual ValorDespacho Leer(int id) = 0;
  virtual void Escribir(int id, const ValorDespacho& valor) = 0;
};

// The messages control: composes and sends one message. Reached by dispatch
// identifier, and by member name for the recipient list. Every operation
// succeeds or throws ErrorEjecucion.
class ControlMensajes {
 public:
  virtual ~ControlMensajes() = default;
  virtual ValorDespacho Leer(int id) = 0;
  virtual void Escribir(int id, const ValorDespacho& valor) = 0;

  // Number of recipients on the message being composed.
  virtual int RecipCount() = 0;
  // Selects the recipient that the next three members act on; an index equal
  // to RecipCount adds a new recipient.
  virtual void RecipIndex(int16_t indice) = 0;
  virtual void RecipDisplayName(const QString& nombre) = 0;
  // kTipoPrincipal or kTipoCopia.
  virtual void RecipType(int16_t tipo) = 0;
  // kAccionResolver resolves the selected recipient's name,
  // kAccionBorrarDestinatario deletes the selected recipient.
  virtual void Action(int16_t accion) = 0;
};

// The hidden host of the two mail controls. Never shown; it lives from its
// first use until the program ends.
class VbMail {
 public:
  virtual ~VbMail() = default;
  virtual ControlSesion& MAPISess() = 0;
  virtual ControlMensajes& MAPIMess() = 0;
};

// Creates the host on first use. The mailer's routines reach both controls
// through it, so a run that never sends never creates the component.
class AnfitrionCorreo {
 public:
  explicit AnfitrionCorreo(std::function<std::unique_ptr<VbMail>()> crear)
      : crear_(std::move(crear)) {}

  VbMail& operator()() {
    if (!host_) host_ = crear_();
    return *host_;
  }

 private:
  std::function<std::unique_ptr<VbMail>()> crear_;
  std::unique_ptr<VbMail> host_;
};
