#pragma once

#include <QString>

#include "common/archivos.h"
#include "common/avisos.h"
#include "common/codigos_salida.h"
#include "common/perfil.h"
#include "common/texto.h"
#include "mail/vbmail.h"

// How a run of the mailer ended.
enum class Desenlace {
  Enviado,            // sent, and no failure reported
  AccesoIncorrecto,   // warning A: wrong start
  SinDestinatarios,   // warning B: no main recipients
  SinDefinicion,      // the definition file cannot be opened
  NoEnviado,          // not sent, or sent with failures reported
  FallosTemporales,   // every reported failure may pass if the run is repeated
  ErrorNoControlado,  // any other unhandled error
  ConfiguracionMala,  // the profile, its address book or the access marker is wrong
};

// The exit status of each outcome: the one place that decides it.
int CodigoSalida(Desenlace desenlace);

// What `cartero --help` prints.
extern const QString kUsoCartero;

// Operator warnings of the start-up routine.
extern const QString kTituloAvisoA;
extern const QString kTextoAvisoA;
extern const QString kTituloAvisoB;
extern const QString kTextoAvisoB;

// The access marker of this deployment: CARTERO_MARCA, or the profile's
// `marca`. Throws ErrorEjecucion kErrorConfiguracion when it is missing or is
// not ";", four lower-case ASCII letters and "@".
QString LeerMarcaAcceso(const Perfil& perfil);

// How this deployment's definition files are read: the profile's
// `codificacion`, "auto" (the default), "utf-8" or "windows-1252" in any
// letter case. Throws ErrorEjecucion kErrorConfiguracion naming the key and
// the file for any other value.
Codificacion LeerCodificacion(const Perfil& perfil);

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
// message. Returns the exit status. Installs no failure handler: a run-time
// error while reading the definition escapes to the caller (see
// EjecutarSinManejador).
int Main(const QString& lineaComandos, const QString& marcaAcceso, EntornoInicio& entorno);

// Runs Main with no handler: an error that escapes it is shown as the standard
// report of an unhandled error and ends the run (Desenlace::SinDefinicion for
// a file that cannot be opened, Desenlace::ErrorNoControlado otherwise).
int EjecutarSinManejador(const QString& lineaComandos, const QString& marcaAcceso,
                         EntornoInicio& entorno);

// The whole program: profile, marker, message boxes, files and mail component
// of a real run. The command line is the arguments joined by single spaces.
// Alone, "--help"/"-h" and "--version"/"-V" print the usage or the version
// (AtenderOpcionGeneral); "--comprobar [perfil]" runs ComprobarConfiguracion
// with its lines on standard output.
int EjecutarCartero(int argc, char** argv);
