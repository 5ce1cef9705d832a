#pragma once

#include <QString>
#include <memory>

#include "cliente/mensaje/base64.h"
#include "cliente/mensaje/lector_mensaje.h"
#include "cliente/mensaje/mensaje_correo.h"
#include "cliente/mensaje/sumidero.h"
#include "common/reloj.h"

// A message ready to be written as RFC 5322/MIME (see ComponerEsqueleto):
// one base64 part per attachment, named after the attachment (cleaned),
// typed by QMimeDatabase and, when that type is text, labelled with the
// charset its bytes are in (DetectorJuego). Attachments are read from disk while the message is
// read or written, a block at a time, so memory stays flat whatever their
// size.
//
// Needs g_mime_init() to have been called (the mail component does). Not
// copyable: it holds the open attachment files.
class Composicion {
 public:
  // Opens every attachment, and reads a text attachment through once for its
  // charset. Throws FalloCorreo CausaFallo::Adjunto naming the path when
  // one is missing, unreadable or not a regular file. The Date is `reloj`'s
  // time now.
  explicit Composicion(const MensajeCorreo& mensaje, const Reloj& reloj = RelojSistema());
  ~Composicion();
  Composicion(const Composicion&) = delete;
  Composicion& operator=(const Composicion&) = delete;

  // The message with every line ended by `fin`, to read from its start. Each
  // reader gives the same bytes (same Date, Message-ID and boundary). With
  // `duplicarPuntos`, dot-stuffed for SMTP's DATA (see LectorMensaje). The
  // reader must not outlive this composition.
  std::unique_ptr<LectorMensaje> Abrir(FinLinea fin, bool duplicarPuntos = false) const;
  // Writes the whole message to `destino` (Abrir, then CopiarMensaje).
  void EscribirEn(Sumidero& destino, FinLinea fin) const;

  const QString& MessageId() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
