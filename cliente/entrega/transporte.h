#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

#include "cliente/configuracion/configuracion_correo.h"
#include "cliente/mensaje/lector_mensaje.h"

// One message ready to go: its envelope and a way to read its bytes.
struct MensajeCompuesto {
  QString Remitente;          // envelope sender, a bare address
  QStringList Destinatarios;  // envelope recipients, bare addresses, no repeats
  // A reader of the whole message with the given line ends, from its start,
  // dot-stuffed for SMTP when asked (see Composicion::Abrir); every reader
  // gives the same bytes. Throws FalloCorreo.
  std::function<std::unique_ptr<LectorMensaje>(FinLinea fin, bool duplicarPuntos)> Abrir;
  // Told, in order, of the recipients that a transport has delivered to
  // when it splits the list over several transactions, before the next one
  // starts; may be empty. When it throws, the delivery stops with that
  // failure and nothing more is sent.
  std::function<void(const QStringList& entregados)> AlEntregar;
};

// Delivers composed messages. Every failure throws FalloCorreo with a
// Spanish description that names the cause (the path, the server and its
// reply) and a class (temporary for a 4xx reply, a timeout or a refused or
// dropped connection; permanent otherwise).
class Transporte {
 public:
  virtual ~Transporte() = default;
  // Checks that delivery can work: creates the outbox, finds the program, or
  // connects, starts TLS and authenticates, keeping the connection for
  // Entregar. Called at sign-on.
  virtual void IniciarSesion() = 0;
  // IniciarSesion when the size of the first message to deliver is known: a
  // transport that would refuse a message of `tamano` bytes leaves out what
  // signing on costs for it (SMTP: the password command and AUTH), so that
  // the next Entregar refuses it before that. Fails as IniciarSesion does.
  virtual void IniciarSesionPara(std::uint64_t tamano) {
    static_cast<void>(tamano);
    IniciarSesion();
  }
  // Delivers one message, all or nothing per transaction: when it throws,
  // only the recipients told to mensaje.AlEntregar got it (as far as the
  // transport can know; none when the list went in one transaction) and
  // nothing half-written is left.
  // May be called several times after IniciarSesion; each message is its
  // own transaction on the kept connection, which is opened again (once) when
  // the server closed it meanwhile. Does not keep `mensaje`.
  virtual void Entregar(const MensajeCompuesto& mensaje) = 0;
  // Ends the session politely (SMTP: QUIT, waiting briefly for its reply).
  // Never throws; a later Entregar opens a new one. Called once the send
  // action, or the queue's run for a server, is over.
  virtual void CerrarSesion() {}
  // What the last Entregar that returned left as proof of delivery, for the
  // log: the server's reply to the end of the data (SMTP), the file in new/
  // (Maildir); empty when the transport has none.
  virtual QString Constancia() const { return {}; }
};

// The transport that `configuracion` names. Touches nothing outside.
std::unique_ptr<Transporte> CrearTransporte(const ConfiguracionCorreo& configuracion);

// How a caller makes its transport: CrearTransporte, or a test's own (SMTP
// over a scripted peer).
using FabricaTransporte =
    std::function<std::unique_ptr<Transporte>(const ConfiguracionCorreo& configuracion)>;

// Where a check says each of its steps, one Spanish line at a time.
using LineaComprobacion = std::function<void(const QString&)>;

// `cartero --comprobar`: whether the transport that `configuracion` names
// could deliver, judged by the rule that transport follows at sign-on, and
// each step said on `linea` as "<paso>: <resultado>". A failure is said as
// "<paso>: FALLO: <descripción>" and then thrown as that FalloCorreo. Creates
// and sends nothing:
//
//   buzón     maildir: the folder (there or to be created, writable, free
//             space; ComprobarMaildir)
//   sendmail  the program (ComprobarSendmail)
//   servidor  smtp/smtps: every step of the sign-on, then QUIT
//             (ComprobarSmtp), and the outcome
void ComprobarTransporte(const ConfiguracionCorreo& configuracion, const LineaComprobacion& linea);
