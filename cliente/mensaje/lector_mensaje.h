#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "cliente/mensaje/base64.h"
#include "cliente/mensaje/esqueleto_mime.h"
#include "cliente/mensaje/sumidero.h"

// An attachment's body as a LectorMensaje encodes it: `Tamano` bytes read
// with pread from `Fd`, which the reader does not own and which must stay
// open while it reads. `Ruta` names the file in failures.
struct CuerpoAdjunto {
  int Fd = -1;
  QString Ruta;
  std::uint64_t Tamano = 0;
};

// Reads one composed message from its start, in pieces of any size: the
// skeleton's pieces and, at each mark, the next body encoded in base64 with
// lines ended by `fin`. Holds the skeleton in memory and one block of an
// attachment at a time. With `duplicarPuntos`, a line of the skeleton that
// starts with "." gets a second one, as SMTP's DATA wants (RFC 5321, 4.5.2);
// a base64 body never starts a line with one, so the bodies are not scanned.
// Not copyable. Readers of other sources (a message kept in the outbox queue)
// derive from it and override Tamano and Leer.
class LectorMensaje {
 public:
  LectorMensaje(EsqueletoMensaje esqueleto, std::vector<CuerpoAdjunto> cuerpos, FinLinea fin,
                bool duplicarPuntos);
  virtual ~LectorMensaje();
  LectorMensaje(const LectorMensaje&) = delete;
  LectorMensaje& operator=(const LectorMensaje&) = delete;

  // The whole message's size in bytes, known before the first read.
  virtual std::uint64_t Tamano() const;
  // Copies the next bytes, up to `maximo`, into `destino`; returns how many,
  // 0 at the end. Throws FalloCorreo CausaFallo::Adjunto naming the path
  // when an attachment can no longer be read or has changed size.
  virtual std::size_t Leer(char* destino, std::size_t maximo);

 protected:
  LectorMensaje();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Copies what `lector` has left to `destino`, in blocks of about 1.4 MiB, or
// in one write from a buffer of its size when the message is smaller.
// Throws what either throws.
void CopiarMensaje(LectorMensaje& lector, Sumidero& destino);

// `esqueleto` with a second "." in front of every line that starts with one,
// the marks moved to match. Every piece between marks starts a line: the
// first is the message's start, the others follow a body that ends with its
// line end. Pure function.
EsqueletoMensaje DuplicarPuntos(const EsqueletoMensaje& esqueleto);

// The description of an attachment at `ruta` that cannot be read, with the
// system's reason for `error` (an errno value).
QString TextoAdjuntoIlegible(const QString& ruta, int error);
// The same with the reason in words ("es un directorio").
QString TextoAdjuntoIlegible(const QString& ruta, const QString& razon);
