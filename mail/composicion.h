#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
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

// Reads one composed message from its start, in pieces of any size. Holds the
// headers and the note in memory and one block of an attachment at a time.
// Obtained from Composicion::Abrir, which must outlive it. Not copyable.
class LectorMensaje {
 public:
  ~LectorMensaje();
  LectorMensaje(const LectorMensaje&) = delete;
  LectorMensaje& operator=(const LectorMensaje&) = delete;

  // The whole message's size in bytes, known before the first read.
  std::uint64_t Tamano() const;
  // Copies the next bytes, up to `maximo`, into `destino`; returns how many,
  // 0 at the end. Throws ErrorEjecucion kErrorCorreoAdjunto naming the path
  // when an attachment can no longer be read or has changed size.
  std::size_t Leer(char* destino, std::size_t maximo);

 private:
  friend class Composicion;
  struct Impl;
  explicit LectorMensaje(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Copies what `lector` has left to `destino`, in blocks of about 1 MiB.
// Throws what either throws.
void CopiarMensaje(LectorMensaje& lector, Sumidero& destino);

// A message ready to be written as RFC 5322/MIME with GMime: From, To, Cc,
// Subject, Date, Message-ID, MIME-Version, a UTF-8 text/plain note, and one
// base64 part per attachment, named (RFC 2231 when not ASCII) and typed by
// QMimeDatabase. Attachments are read from disk while the message is read or
// written, a block at a time, so memory stays flat whatever their size.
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

  // The message with every line ended by `fin`, to read from its start. Each
  // reader gives the same bytes (same Date, Message-ID and boundary). With
  // `duplicarPuntos`, a line that starts with "." gets a second one, as SMTP's
  // DATA wants (RFC 5321, 4.5.2); only headers and note can hold such a line,
  // never a base64 body, so the attachments are not scanned.
  std::unique_ptr<LectorMensaje> Abrir(FinLinea fin, bool duplicarPuntos = false) const;
  // Writes the whole message to `destino` (Abrir, then CopiarMensaje).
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
// Base64 of `cuantos` bytes of `datos` into `destino`, in lines of 76
// characters each ended by `fin` (the last one shorter, still ended); returns
// the bytes written, at most LargoBase64(cuantos). Concatenating the results
// of pieces whose sizes are multiples of 57 gives the result of the whole.
std::size_t CodificarBase64(const char* datos, std::size_t cuantos, char* destino, FinLinea fin);
constexpr std::size_t LargoBase64(std::size_t cuantos) { return (cuantos + 56) / 57 * 78; }
// The exact number of bytes CodificarBase64 writes for `cuantos` bytes.
std::uint64_t LargoBase64Exacto(std::uint64_t cuantos, FinLinea fin);
// An attachment's file name: controls removed, "/" and "\" replaced by "_",
// spaces at both ends removed; `respaldo` when nothing is left.
QString LimpiarNombreArchivo(const QString& nombre, const QString& respaldo);
