#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

// The envelope and delivery history kept beside each queued message, as
// pure functions: its stored form, when the next attempt is due, and
// whether it may be sent at all.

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
// nothing for a text that is not such an envelope (LeerSobreDescrito,
// lectura_sobre.h, says why).
QByteArray EscribirSobre(const SobreGuardado& sobre);
std::optional<SobreGuardado> LeerSobre(const QByteArray& texto);

// At most this many recipients in one envelope, where a message enters the
// queue (ColaSalida::Guardar) and where it is read back: far more than any
// caller's list (which goes out in as many transactions as the server
// needs), and an envelope that still reads in a few milliseconds.
constexpr qsizetype kMaximoDestinatariosSobre = 100000;

// Why `sobre` must not be sent, in Spanish; empty when it may. The sender and
// each recipient must each be one bare address ("local@dominio") of printable
// characters, with no space, CR, LF, NUL or angle bracket, and there must be
// between 1 and kMaximoDestinatariosSobre recipients. Pure function.
QString ProblemaSobre(const SobreGuardado& sobre);

// When the next attempt is due: 5 minutes after the last failed attempt
// since the message entered the queue, twice as long after each further one,
// at most 1 hour; 0 (due at once) when there has been none. Pure function.
std::int64_t ProximoIntento(const SobreGuardado& sobre);
