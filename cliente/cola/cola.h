#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "cliente/entrega/transporte.h"
#include "common/descriptor.h"
#include "common/directorios.h"

// The outbox queue: messages that could not be delivered yet, and beside it
// the folder `fallidos` of those that failed for good, kept so that nothing
// is lost. Each message is a folder named by its identifier holding
// `mensaje`, the exact composed bytes with LF line ends, and `sobre`, its
// envelope and delivery history (EscribirSobre). A message is written under a
// name starting with "." and renamed into place once it is on disk, so a
// reader never sees one half-written; folders are 0700 and files 0600.

// One failed attempt to deliver a message.
struct IntentoEntrega {
  std::int64_t Momento = 0;  // seconds since the epoch
  QString Fallo;             // the failure's description

  bool operator==(const IntentoEntrega&) const = default;
};

// What is kept beside a message's bytes.
struct SobreGuardado {
  QString Remitente;
  QStringList Destinatarios;
  std::int64_t Encolado = 0;  // when it entered the queue, or came back to it
  std::vector<IntentoEntrega> Intentos;

  bool operator==(const SobreGuardado&) const = default;
};

// The envelope as stored: UTF-8 lines "remitente <address>", one
// "destinatario <address>" per recipient, "encolado <seconds>" and one
// "intento <seconds> <description>" per attempt. Line ends and other control
// characters in a description become spaces. Pure functions; LeerSobre gives
// nothing for a text that is not such an envelope.
QByteArray EscribirSobre(const SobreGuardado& sobre);
std::optional<SobreGuardado> LeerSobre(const QByteArray& texto);

// When the next attempt is due: 5 minutes after the last failed attempt
// since the message entered the queue, twice as long after each further one,
// at most 1 hour; 0 (due at once) when there has been none. Pure function.
std::int64_t ProximoIntento(const SobreGuardado& sobre);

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
  };
  Tipo Que = Tipo::Encolado;
  QString Id;
  QString Remitente;
  QStringList Destinatarios;
  QString Descripcion;  // the failure, when there is one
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
    std::optional<SobreGuardado> Sobre;  // nothing when the envelope cannot be read
  };

  class Reclamo;

  // `ruta`: the queue's folder; fallidos is the folder of that name beside
  // it. Touches nothing; `aviso` hears of every event, may be empty.
  explicit ColaSalida(QString ruta, AvisoCola aviso = {});

  QString Ruta(Carpeta carpeta) const;

  // Keeps `mensaje` in `carpeta` with one attempt, at `ahora`, that failed
  // with `fallo`, creating the folders when missing. On disk when it
  // returns; nothing of it is visible if it throws. Returns the identifier.
  QString Guardar(Carpeta carpeta, const MensajeCompuesto& mensaje, const QString& fallo,
                  std::int64_t ahora) const;

  // The messages of `carpeta`, oldest first; none when it does not exist.
  std::vector<Entrada> Listar(Carpeta carpeta) const;

  // Claims message `id` of `carpeta` for this process until the Reclamo is
  // destroyed (or the process ends, however it ends). Nothing when another
  // process holds it, it is gone, or `id` is not an identifier.
  std::optional<Reclamo> Reclamar(Carpeta carpeta, const QString& id) const;

  // Whether `carpeta` holds a message `id` (claimed or not).
  bool Existe(Carpeta carpeta, const QString& id) const;

  // Removes what a process that was killed left behind: a message
  // half-written, a removal half-done. Never touches what a live process is
  // working on.
  void Limpiar() const;

 private:
  QString ruta_;
  QString fallidos_;
  AvisoCola aviso_;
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
  // The message as a transport takes it: its envelope, and readers of the
  // kept bytes (LectorGuardado). Needs a readable envelope.
  MensajeCompuesto Mensaje() const;

  // Another attempt failed: it stays, with the attempt in its history.
  void AnotarFallo(const QString& fallo, std::int64_t ahora);
  // Delivered: it leaves its folder.
  void Entregado();
  // From the queue to fallidos, with the attempt in its history (`caducado`
  // when it waited too long rather than failed for good).
  void PasarAFallidos(const QString& fallo, std::int64_t ahora, bool caducado);
  // From fallidos back to the queue, due at once and entering it anew.
  void Devolver(std::int64_t ahora);
  // Removed at the operator's request.
  void Borrar();

 private:
  friend class ColaSalida;
  Reclamo(const ColaSalida* cola, Carpeta carpeta, QString id, Descriptor directorio);

  void EscribirSobreNuevo(const SobreGuardado& sobre);
  void Mover(Carpeta destino);
  void Quitar();
  void Avisar(SucesoCola::Tipo que, const QString& descripcion) const;

  const ColaSalida* cola_;
  Carpeta carpeta_;
  QString id_;
  Descriptor directorio_;  // locked with flock while this claim lives
  std::optional<SobreGuardado> sobre_;
};
