#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

#include "cliente/mensaje/base64.h"
#include "cliente/mensaje/mensaje_correo.h"

// An attachment as the skeleton names and types it.
struct ParteEsqueleto {
  QString Nombre;  // already cleaned (LimpiarNombreArchivo)
  QByteArray Tipo;
  QByteArray Subtipo;
  QByteArray Juego;  // the charset of a text attachment; empty for others
};

// What makes two skeletons of one message the same bytes.
struct IdentidadMensaje {
  std::int64_t Fecha = 0;  // seconds since the epoch, written in local time
  QString MessageId;
  QByteArray Frontera;  // the multipart boundary
};

// A message without its attachments' bodies. Marcas holds, for each
// attachment in order, the offset in Bytes where its base64 body goes; the
// body must end with a line end, as CodificarBase64 ends it.
struct EsqueletoMensaje {
  QByteArray Bytes;
  std::vector<qsizetype> Marcas;
};

// Writes `mensaje` with GMime as RFC 5322/MIME, every line ended by `fin`:
// From, To, Cc, Subject, Date, Message-ID, MIME-Version, a UTF-8 text/plain
// note (7bit, or quoted-printable when not plain ASCII with short lines), and
// one base64 attachment part per entry of `partes` (the attachments of
// `mensaje` are not read), named in UTF-8 (RFC 2231 when not ASCII) in its
// Content-Type and Content-Disposition (ValorConParametros) and labelled with
// its charset when it has one. Header texts go through LimpiarCabecera and
// then ValorTextoLibre or ValorBuzones, the note through LimpiarNota.
//
// Needs g_mime_init(). Throws FalloCorreo CausaFallo::Composicion when
// GMime fails.
EsqueletoMensaje ComponerEsqueleto(const MensajeCorreo& mensaje,
                                   const std::vector<ParteEsqueleto>& partes,
                                   const IdentidadMensaje& identidad, FinLinea fin);
