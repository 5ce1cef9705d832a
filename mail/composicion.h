#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <memory>
#include <vector>

#include "mail/libreta.h"

// Where composed bytes go. Escribir either takes all of them or throws
// ErrorEjecucion naming the cause.
class Sumidero {
 public:
  virtual ~Sumidero() = default;
  virtual void Escribir(const char* datos, std::size_t cuantos) = 0;
};

// Keeps everything in memory; for tests and small messages.
class SumideroMemoria : public Sumidero {
 public:
  void Escribir(const char* datos, std::size_t cuantos) override {
    Datos.append(datos, static_cast<qsizetype>(cuantos));
  }
  QByteArray Datos;
};

// Writes to an open file descriptor, whole buffers at a time. `descripcion`
// names the file in failures ("el archivo temporal...", "la orden...").
// Throws `numeroError` with that description and the system's reason.
class SumideroDescriptor : public Sumidero {
 public:
  SumideroDescriptor(int descriptor, int numeroError, QString descripcion)
      : descriptor_(descriptor), numeroError_(numeroError), descripcion_(std::move(descripcion)) {}
  void Escribir(const char* datos, std::size_t cuantos) override;

 private:
  int descriptor_;
  int numeroError_;
  QString descripcion_;
};

struct Adjunto {
  QString Nombre;  // as the recipient sees it; cleaned before use
  QString Ruta;    // the file on disk
};

// One message as the messages control holds it, recipients resolved.
struct MensajeCorreo {
  Buzon De;
  std::vector<Buzon> Para;
  std::vector<Buzon> Copia;
  QString Asunto;
  QString Nota;
  std::vector<Adjunto> Adjuntos;
};

enum class FinLinea { Crlf, Lf };

// A message ready to be written as RFC 5322/MIME with GMime: From, To, Cc,
// Subject, Date, Message-ID, MIME-Version, a UTF-8 text/plain note, and one
// base64 part per attachment, named (RFC 2231 when not ASCII) and typed by
// QMimeDatabase. Attachments are read from disk while writing, through a
// fixed-size buffer, so memory stays flat whatever their size.
//
// Needs g_mime_init() to have been called (the mail component does). Not
// copyable: it holds the open attachment files.
class Composicion {
 public:
  // Opens every attachment. Throws ErrorEjecucion kErrorCorreoAdjunto naming
  // the path when one is missing, unreadable or not a regular file.
  explicit Composicion(const MensajeCorreo& mensaje);
  ~Composicion();
  Composicion(const Composicion&) = delete;
  Composicion& operator=(const Composicion&) = delete;

  // Writes the whole message to `destino` with every line ended by `fin`.
  // May be called again; each call writes the same message (same Date and
  // Message-ID). Throws what `destino` throws, or kErrorCorreoAdjunto when an
  // attachment can no longer be read.
  void EscribirEn(Sumidero& destino, FinLinea fin) const;

  const QString& MessageId() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Helpers of the composition, pure functions tested directly.

// Every line break of the note (LF CR, CR LF, a lone LF or a lone CR, taken
// left to right) becomes one LF.
QString NormalizarSaltos(const QString& texto);
// A header value (subject, display name) on one line: every run of control
// characters (C0, DEL, C1, line and paragraph separators) becomes one space.
QString LimpiarCabecera(const QString& texto);
// An attachment's file name: controls removed, "/" and "\" replaced by "_",
// spaces at both ends removed; `respaldo` when nothing is left.
QString LimpiarNombreArchivo(const QString& nombre, const QString& respaldo);
