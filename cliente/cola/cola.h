#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "cliente/cola/permisos_cola.h"
#include "cliente/cola/sobre.h"
#include "cliente/entrega/transporte.h"
#include "common/descriptor.h"
#include "common/directorios.h"
#include "common/sistema_archivos.h"

// The outbox queue: messages that could not be delivered yet, and beside it
// the folder `fallidos` of those that failed for good, kept so that nothing
// is lost. Each message is a folder named by its identifier holding
// `mensaje`, the exact composed bytes with LF line ends, and `sobre`, its
// envelope and delivery history (EscribirSobre), and, once a server has
// accepted it and until it is removed, `entregado`, the server's final reply
// on one line: a message so marked is never sent again. A message is written
// under a name starting with "." and renamed into place once it is on disk
// (GuardarDuradero), so a reader never sees one half-written; folders are
// 0700 and files 0600.
//
// The queue decides what is sent with the user's credentials, so its folders
// must be the user's alone (Comprobar), each message folder and file the
// user's and writable by nobody else, and each envelope well formed
// (ProblemaSobre); a message that is not is never sent.

// Whether `id` has the form of a queue identifier ("20261216-101530-k3x9qa"),
// so that a name typed by the operator never leads out of the folder.
bool IdentificadorValido(const QString& id);

// Something that happened to a kept message: the hook for whoever reports
// the queue's events (the mailer's line on standard error, a log).
struct SucesoCola {
  enum class Tipo {
    Encolado,   // kept in the queue after a temporary failure
    Fallido,    // kept in, or moved to, fallidos after a permanent failure
    Reintento,  // another attempt failed; it stays queued
    Entregado,  // delivered from the queue and removed
    Caducado,   // waited longer than `caducidad`: moved to fallidos
    Devuelto,   // brought back from fallidos to the queue
    Borrado,    // removed by the operator
    NoAnotado,  // what happened to it could not be written down (a full disk): it stays as it was
  };
  Tipo Que = Tipo::Encolado;
  QString Id;
  QString MessageId;  // of the kept message, without angle brackets; empty when it has none
  QString Remitente;
  QStringList Destinatarios;
  QString Descripcion;  // the failure, when there is one
  QString Respuesta;    // Entregado: the server's final reply (Transporte::Constancia)
};
using AvisoCola = std::function<void(const SucesoCola&)>;

// Every failure throws FalloCorreo CausaFallo::Cola naming the folder and
// the system's reason; temporary for a full disk or quota, permanent
// otherwise. Any number of processes may use one queue at once.
class ColaSalida {
 public:
  enum class Carpeta { Cola, Fallidos };

  // A message of a folder, as Listar finds it.
  struct Entrada {
    QString Id;
    qsizetype Entregados = 0;            // recipients that already have it
    std::optional<SobreGuardado> Sobre;  // nothing when the envelope cannot be read
    // The owner of a message folder that another user put there: it is
    // never sent, never opened and its envelope not read (Sobre is nothing).
    std::optional<uid_t> DuenoAjeno;
    // Its delivery is marked (kEntregado): a run delivered it and could not
    // remove it; it is never sent again, only removed.
    bool Entregado = false;
  };

  class Reclamo;

  // `ruta`: the queue's folder; fallidos is the folder of that name beside
  // it. Touches nothing; `aviso` hears of every event, may be empty. Every
  // durable step goes through `sistema`.
  explicit ColaSalida(QString ruta, AvisoCola aviso = {},
                      SistemaArchivos& sistema = SistemaArchivosReal());

  QString Ruta(Carpeta carpeta) const;

  // Throws FalloCorreo CausaFallo::Configuracion with ProblemaCarpetaCola's
  // description when the queue's folder or fallidos exists and is not this
  // user's alone, or naming the system's reason when it cannot be examined.
  // A folder that does not exist yet is fine: it is made 0700.
  void Comprobar() const;

  // Keeps `mensaje` in `carpeta`, entering it at `ahora`, creating the
  // folders when missing. With a `fallo`, it comes with one attempt that
  // failed so; with none (empty) it is due at once. On disk when it returns;
  // nothing of it is visible if it throws (a failure to make the folder's
  // new entry durable is a temporary one). Returns the identifier.
  // `entregados`: recipients of `mensaje` that already have it, recorded so
  // that it goes only to the others (progreso_destinatarios.h). A message
  // the queue would refuse to send (ProblemaSobre) is refused here, with
  // that description, permanent, and nothing is kept.
  QString Guardar(Carpeta carpeta, const MensajeCompuesto& mensaje, const QString& fallo,
                  std::int64_t ahora, const QStringList& entregados = {}) const;

  // The messages of `carpeta`, in the order they entered it (Encolado), then
  // by identifier; a message whose envelope cannot be read, or that another
  // user put there (DuenoAjeno), comes first. None when the folder does not
  // exist.
  std::vector<Entrada> Listar(Carpeta carpeta) const;

  // Claims message `id` of `carpeta` for this process until the Reclamo is
  // destroyed (or the process ends, however it ends). Nothing when another
  // process holds it, it is gone, or `id` is not an identifier. The Reclamo
  // refers to this ColaSalida and must not outlive it.
  std::optional<Reclamo> Reclamar(Carpeta carpeta, const QString& id) const;

  // Whether `carpeta` holds a message `id` (claimed or not).
  bool Existe(Carpeta carpeta, const QString& id) const;
  // The owner of message folder `id` of `carpeta` when another user put it
  // there (as Entrada::DuenoAjeno); nothing when it is ours or not there.
  std::optional<uid_t> DuenoAjeno(Carpeta carpeta, const QString& id) const;

  // Removes what a process that was killed left behind: a message
  // half-written, a removal half-done (a new envelope half-written is removed
  // when its message is claimed). Never touches what a live process is
  // working on. `ahora` (seconds since the epoch) tells how old a folder not
  // yet locked is.
  void Limpiar(std::int64_t ahora) const;

 private:
  // The steps of Guardar: a new message folder, locked and hidden under a
  // ".nuevo-" name (its identifier in `id`); its two files written and made
  // durable; and the folder renamed into place.
  Descriptor CrearCarpetaNueva(const QString& ruta, std::int64_t ahora, QString& id) const;
  void EscribirArchivos(const QString& ruta, const QByteArray& carpeta,
                        const MensajeCompuesto& mensaje, const SobreGuardado& sobre,
                        const QStringList& entregados) const;
  void AvisarGuardado(Carpeta carpeta, const QString& id, const MensajeCompuesto& mensaje,
                      const QString& fallo) const;

  QString ruta_;
  QString fallidos_;
  AvisoCola aviso_;
  SistemaArchivos* sistema_;
};

// One claimed message. Each change is on disk when it returns. Movable, not
// copyable.
class ColaSalida::Reclamo {
 public:
  Reclamo(Reclamo&&) = default;
  Reclamo& operator=(Reclamo&&) = default;

  const QString& Id() const { return id_; }
  // Nothing when the envelope cannot be read.
  const std::optional<SobreGuardado>& Sobre() const { return sobre_; }
  // Why this message must never be sent, in Spanish: its folder or a file of
  // it belongs to another user or others may write it, its envelope cannot
  // be read or is not well formed (ProblemaSobre). Empty when it may be sent.
  const QString& Problema() const { return problema_; }
  // The message as a transport takes it: its envelope, without the
  // recipients that already have it, and readers of the kept bytes
  // (LectorGuardado). Those the transport then reports delivered
  // (MensajeCompuesto::AlEntregar) are recorded at once; a record that
  // cannot be written stops the delivery (a FalloCorreo that says how many
  // will get it again), except the one that completes the list, which the
  // message's removal (Entregado) makes needless. Needs a readable envelope.
  MensajeCompuesto Mensaje() const;
  // The recipients recorded as having it already, in the order recorded.
  QStringList Entregados() const;

  // Another attempt failed: it stays, with the attempt in its history.
  void AnotarFallo(const QString& fallo, std::int64_t ahora);
  // Delivered, with the server's final reply `respuesta` for the log: the
  // delivery is first marked durably in the message's folder, then the
  // message leaves it. Throws when it cannot leave; EntregaAnotada() then
  // says whether the mark is on disk, so that the next run only removes it.
  void Entregado(const QString& respuesta = {});
  // Whether this message's delivery is marked on disk: a run before this one
  // delivered it and could not remove it, or Entregado marked it. A marked
  // message is never sent again.
  bool EntregaAnotada() const { return entregaAnotada_; }
  // The server's reply kept with the mark.
  const QString& RespuestaEntrega() const { return respuestaEntrega_; }
  // From the queue to fallidos, with the attempt in its history (`caducado`
  // when it waited too long rather than failed for good).
  void PasarAFallidos(const QString& fallo, std::int64_t ahora, bool caducado);
  // From fallidos back to the queue, due at once and entering it anew.
  void Devolver(std::int64_t ahora);
  // Removed at the operator's request.
  void Borrar();
  // The kept message's Message-ID for the log, when the queue has a hook
  // (AvisoCola); empty otherwise.
  QString MessageId() const;

 private:
  friend class ColaSalida;
  Reclamo(const ColaSalida* cola, Carpeta carpeta, QString id, Descriptor directorio);

  // This message's folder, as the file system spells it.
  QByteArray RutaCarpeta() const;
  void EscribirSobreNuevo(const SobreGuardado& sobre);
  // Marks the delivery (EntregaAnotada); false when it cannot be written.
  bool AnotarEntrega(const QString& respuesta);
  void Mover(Carpeta destino);
  void Quitar();
  void Avisar(SucesoCola::Tipo que, const QString& descripcion, const QString& messageId,
              const QString& respuesta = {}) const;

  const ColaSalida* cola_;
  Carpeta carpeta_;
  QString id_;
  Descriptor directorio_;  // locked with flock while this claim lives
  std::optional<SobreGuardado> sobre_;
  QString problema_;
  bool entregaAnotada_ = false;
  QString respuestaEntrega_;
};
