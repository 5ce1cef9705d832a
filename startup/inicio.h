#pragma once

#include <QString>

#include "common/archivos.h"
#include "common/avisos.h"
#include "common/texto.h"
#include "mail/vbmail.h"

// Operator warnings of the start-up routine.
extern const QString kTituloAvisoA;
extern const QString kTextoAvisoA;
extern const QString kTituloAvisoB;
extern const QString kTextoAvisoB;

// What Main works with; every piece that touches the outside world, and how
// the definition file is read.
struct EntornoInicio {
  ArchivosSecuenciales& Archivos;
  Avisos& Operador;
  AnfitrionCorreo& Anfitrion;
  Codificacion CodificacionDefinicion = Codificacion::Automatica;
};

// The mailer's start-up routine: checks the command line for the access
// marker, reads the definition file named in front of it, and sends the
// message. Returns the exit status (CodigoSalida). Installs no failure
// handler: a run-time error while reading the definition escapes to the
// caller (see EjecutarSinManejador).
int Main(const QString& lineaComandos, const QString& marcaAcceso, EntornoInicio& entorno);
