#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "cliente/cola/cola.h"
#include "cliente/configuracion/configuracion_correo.h"
#include "cliente/entrega/transporte.h"
#include "cliente/mensaje/mensaje_correo.h"
#include "cliente/registro/registro_envios.h"
#include "common/error.h"
#include "common/perfil.h"
#include "common/reloj.h"
#include "mail/libreta.h"
#include "mail/vbmail.h"

// One recipient of the message being composed, as the messages control holds
// it: what the caller typed, its type and, once resolved, its mailbox.
struct Destinatario {
  QString Nombre;
  int16_t Tipo = kTipoPrincipal;
  std::optional<Buzon> Resuelto;
};

// The message as the messages control holds it when the send action runs.
// Recipients are resolved on the way and keep their mailbox.
struct BorradorCorreo {
  std::vector<Destinatario>& Destinatarios;
  const std::vector<Adjunto>& Adjuntos;
  QString Asunto;
  QString Nota;
};

// The mail client as the component's session drives it: signing on with the
// profile's settings, sending one message (delivered, or kept in the outbox
// queue as DecidirDestino says), and the log line of each send. Every failure
// throws ErrorEjecucion with the component's numbers (ErrorDeFallo).
class EnvioCorreo {
 public:
  // `reloj` dates each message and its entry in the queue; `fabrica` makes
  // the transport at each sign-on.
  EnvioCorreo(const Perfil& perfil, AvisoCola avisoCola, RegistroEnvios* registro,
              const Reloj& reloj = RelojSistema(), FabricaTransporte fabrica = CrearTransporte)
      : perfil_(perfil),
        registro_(registro),
        avisoCola_(std::move(avisoCola)),
        reloj_(&reloj),
        fabrica_(std::move(fabrica)) {}

  // Reads and checks the profile and the address book and, unless sending
  // is deferred, signs on to the transport. A server that cannot be reached
  // for now, with the queue on, signs on without a connection.
  void IniciarSesion();
  // Ends the transport's session; a later IniciarSesion starts anew.
  void CerrarSesion();
  // `entrada` as an address or an alias of the profile's address book.
  Buzon Resolver(const QString& entrada) { return ResolverDestinatario(entrada, CargarLibreta()); }
  // Composes `borrador` and delivers or keeps it, then writes the log line
  // when the profile asks for one. `conSesion`: the component holds a
  // signed-on session; `deLaSesion`: the message was given that session.
  void Enviar(BorradorCorreo& borrador, bool conSesion, bool deLaSesion);

 private:
  const Libreta* CargarLibreta();
  bool ConCola() const;
  bool Diferido() const;
  void EnviarOConservar(BorradorCorreo& borrador, bool conSesion, bool deLaSesion,
                        AsientoEnvio& asiento, bool medir);
  void CerrarTransporte();
  void EmpezarVaciado();
  void Componer(BorradorCorreo& borrador, AsientoEnvio& asiento, bool medir,
                const std::function<void(const MensajeCompuesto&)>& usar);
  QString Conservar(const MensajeCompuesto& compuesto, const FalloCorreo& fallo,
                    const QStringList& entregados);

  Perfil perfil_;
  std::optional<ConfiguracionCorreo> configuracion_;
  std::unique_ptr<Transporte> transporte_;
  RegistroEnvios* registro_;  // null: registroSistema_
  RegistroSyslog registroSistema_;
  AvisoCola avisoCola_;
  const Reloj* reloj_;
  FabricaTransporte fabrica_;
  std::optional<FalloCorreo> sinConexion_;     // signed on without a connection
  std::optional<ErrorEjecucion> falloInicio_;  // why the last sign-on failed
  QString notaCopia_;  // NotaSinCopia when a failed send's copy was not kept
  std::optional<Libreta> libreta_;
  bool conLibreta_ = false;
};
