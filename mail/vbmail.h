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
  // 1 main recipient, 2 copy recipient.
  virtual void RecipType(int16_t tipo) = 0;
  // 13 resolves the selected recipient's name, 14 deletes the selected
  // recipient.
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
  bool Creado() const { return host_ != nullptr; }

 private:
  std::function<std::unique_ptr<VbMail>()> crear_;
  std::unique_ptr<VbMail> host_;
};
