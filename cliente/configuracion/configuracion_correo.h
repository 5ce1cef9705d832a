#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "cliente/mensaje/buzon.h"
#include "common/perfil.h"

// Five days, as Postfix keeps a message.
constexpr std::int64_t kCaducidadPredeterminada = 5 * 24 * 3600;

// This host's fully qualified name: its name when dotted, else the canonical
// name it resolves to (asked of the machine's resolver); empty when neither
// is one.
QString NombreCompletoMaquina();

// The mail settings of the profile, read and checked.
//
//   transporte    maildir:/path (default $XDG_DATA_HOME/cartero/salida),
//                 smtp://host[:port] (default port 25), smtps://host[:port]
//                 (default 465), sendmail:/path/to/sendmail
//   remitente     the From mailbox; default: the user at `dominio`, else at
//                 this host's fully qualified name, else (the Maildir
//                 outbox only) at its bare name
//   usuario       SMTP AUTH user; needs clave_comando and TLS
//   clave_comando command run with /bin/sh -c whose first output line is the
//                 password (the access token with xoauth2 or oauthbearer)
//   autenticacion "automatica" (default: PLAIN or LOGIN, whichever the server
//                 offers), "plain", "login", "xoauth2" or "oauthbearer";
//                 anything but automatica needs usuario
//   dominio       the name given in EHLO and the default sender's domain;
//                 default: this host's fully qualified name, else the
//                 sender's domain
//   tls           "obligatorio" refuses a server without STARTTLS;
//                 "oportunista" (default) uses it whenever offered
//   tls_ca        CA bundle file to verify the server with
//   libreta       address book file (see Libreta); read by the mail component
//                 on first need, not here, so that recipients resolve without
//                 a valid transport
//   tiempo_espera network and command timeout in seconds (default 60)
//   cola          the outbox queue's folder (default $XDG_DATA_HOME/cartero/cola);
//                 "no" turns the queue off
//   caducidad     how long a message may wait in the queue: a number and s,
//                 m, h or d (default 5d)
//   registro      "syslog": one line per message in the system log; "no"
//                 (default): no log
//   envio         "inmediato" (default): the mailer delivers at once;
//                 "diferido": it keeps the message in the queue and leaves
//                 delivery to a background queue run; needs the queue
//   destinatarios_por_envio  at most this many recipients per SMTP
//                 transaction (1 to 100000), for a server that refuses a
//                 longer list without saying how long it may be; default:
//                 no limit of our own
struct ConfiguracionCorreo {
  enum class Tipo { Maildir, Smtp, Smtps, Sendmail };
  enum class Autenticacion { Automatica, Plain, Login, Xoauth2, Oauthbearer };

  Tipo TipoTransporte = Tipo::Maildir;
  QString Ruta;      // Maildir directory or sendmail program
  QString Servidor;  // host name or address, without brackets
  int Puerto = 0;
  Buzon Remitente;
  QString Usuario;
  QString ClaveComando;
  Autenticacion MetodoAutenticacion = Autenticacion::Automatica;
  QString Dominio;  // empty: found out when connecting, with NombreMaquina
  // Where the name for EHLO comes from without `dominio`, asked only when
  // the first connection needs it; a test hands in its own, so that no
  // result depends on the machine's resolver.
  QString (*NombreMaquina)() = NombreCompletoMaquina;
  bool TlsObligatorio = false;
  QString TlsCa;
  int TiempoEspera = 60;
  QString Cola;                                       // absolute; empty when the queue is off
  std::int64_t Caducidad = kCaducidadPredeterminada;  // seconds
  bool RegistroSyslog = false;
  bool EnvioDiferido = false;
  // At most this many recipients per SMTP transaction; 0: as many as the
  // server takes (it says so with LIMITS, or by refusing the one too many).
  int DestinatariosPorEnvio = 0;

  // "smtp://host:port", "maildir:/path"... for descriptions.
  QString Destino() const;
};

constexpr int kTiempoEsperaPredeterminado = 60;

// Who runs cartero and where, for the sender of a profile without remitente.
struct EquipoLocal {
  QString Usuario;  // the login name
  QString Maquina;  // this host's fully qualified name, else its bare name
};

// The login name (from the user database, else $USER, else "cartero") and,
// with `conMaquina`, NombreCompletoMaquina(), else the host's bare name, else
// "localhost".
EquipoLocal EquipoActual(bool conMaquina);

// The sender of a profile without remitente: `usuario` at `dominio`, else at
// `maquina`; "cartero" for a user name that makes no address, and localhost
// for a host name that makes none. Pure function.
Buzon RemitentePredeterminado(const QString& usuario, const QString& dominio,
                              const QString& maquina);

// Reads the settings of `perfil`, with EquipoActual for the default sender.
// Throws FalloCorreo CausaFallo::Configuracion naming the key and the profile
// file when a value is malformed or a required one is missing (clave_comando
// with usuario; usuario with autenticacion other than automatica; remitente
// or dominio for SMTP and sendmail when the default sender would end at a
// single label), or when tls_ca names no readable file. Touches nothing else.
ConfiguracionCorreo LeerConfiguracion(const Perfil& perfil);
// The same, with `equipo` in place of EquipoActual: called only when the
// profile has no remitente, and asked for the host only without dominio.
ConfiguracionCorreo LeerConfiguracion(const Perfil& perfil, EquipoLocal (*equipo)(bool));

// Whether `nombre` is a dotted host name of ASCII letters, digits and
// hyphens, fit for EHLO ("equipo.example.org"; not "equipo", not "[::1]").
bool EsNombreCompleto(const QString& nombre);

// $XDG_DATA_HOME/cartero/salida, or ~/.local/share/cartero/salida.
QString RutaSalidaPredeterminada();
// $XDG_DATA_HOME/cartero/cola, or ~/.local/share/cartero/cola.
QString RutaColaPredeterminada();

// A time value such as "90s", "30m", "12h" or "5d", in seconds; nothing when
// it is not a positive whole number followed by one of those units or is
// longer than ten years. Pure function.
std::optional<std::int64_t> LeerDuracion(const QString& texto);
