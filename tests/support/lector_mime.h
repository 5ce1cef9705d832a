#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <ostream>
#include <vector>

#include "cliente/mensaje/buzon.h"

// A composed message read back with GMime, for checking what was sent rather
// than comparing bytes (boundaries and dates differ from run to run).
struct AdjuntoLeido {
  QString Nombre;
  QString Tipo;          // "application/pdf"
  QString Codificacion;  // Content-Transfer-Encoding
  QString Juego;         // the charset parameter, empty when there is none
  QByteArray Datos;      // decoded
};

struct MensajeLeido {
  bool Valido = false;
  std::vector<Buzon> De, Para, Copia;
  QString Asunto;
  QString Fecha;
  QString MessageId;
  QString TipoNota;  // "text/plain"
  QString Juego;     // charset of the note
  QString Nota;      // decoded, line ends as in the message
  std::vector<AdjuntoLeido> Adjuntos;
  QStringList Cabeceras;  // names of the top-level headers, in order
};

// Readable mailboxes in gtest's failure messages.
inline void PrintTo(const Buzon& buzon, std::ostream* salida) {
  *salida << '"' << buzon.Nombre.toStdString() << "\" <" << buzon.Direccion.toStdString() << '>';
}

// Calls g_mime_init once, for tests that use the composition without the
// component (which does it itself).
void PrepararGMime();

// Parses `bytes` (calls PrepararGMime).
MensajeLeido LeerMime(const QByteArray& bytes);

// True when every LF of `bytes` follows a CR and every CR precedes an LF.
bool SoloCrlf(const QByteArray& bytes);
