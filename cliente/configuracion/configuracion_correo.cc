#include "cliente/configuracion/configuracion_correo.h"

#include <netdb.h>
#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <QUrl>
#include <algorithm>
#include <iterator>

#include "cliente/fallo_correo.h"
#include "common/error.h"

namespace {

// "perfil" or "perfil «/ruta»", for "del ..." and "en el ...".
QString NombrePerfil(const Perfil& perfil) {
  return perfil.Ruta().isEmpty() ? QStringLiteral("perfil")
                                 : QStringLiteral("perfil «%1»").arg(perfil.Ruta());
}

// Builds one sentence, "La clave «tls» del perfil ... debe ser ...", so motivo has to start with
// its verb. As it never returns, callers may use the checked value right after the call, for
// instance dereference an optional. Passing the three texts to a single arg call keeps a percent
// sign in a profile value from being taken for a placeholder.
[[noreturn]] void FalloPerfil(const Perfil& perfil, const QString& clave, const QString& motivo) {
  throw FalloCorreo(
      CausaFallo::Configuracion,
      QStringLiteral("La clave «%1» del %2 %3").arg(clave, NombrePerfil(perfil), motivo));
}

// A missing key and a blank one both give an empty string, which the callers read as "use the
// default".
QString Valor(const Perfil& perfil, const char* clave) {
  return perfil.Valor(QString::fromLatin1(clave)).value_or(QString()).trimmed();
}

void LeerServidor(const Perfil& perfil, const QString& valor, ConfiguracionCorreo& c) {
  const QUrl url(valor, QUrl::StrictMode);
  const int puertoPredeterminado = c.TipoTransporte == ConfiguracionCorreo::Tipo::Smtps ? 465 : 25;
  if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() ||
      !(url.path().isEmpty() || url.path() == u"/") || url.hasQuery() || url.hasFragment()) {
    FalloPerfil(perfil, QStringLiteral("transporte"),
                QStringLiteral("no es un servidor válido: «%1» (se espera smtp://servidor:puerto "
                               "o smtps://servidor:puerto)")
                    .arg(valor));
  }
  c.Servidor = url.host();
  c.Puerto = url.port(puertoPredeterminado);
  // QUrl accepts an explicit port 0, which is refused here.
  if (c.Puerto <= 0) {
    FalloPerfil(perfil, QStringLiteral("transporte"),
                QStringLiteral("tiene un puerto no válido: «%1»").arg(valor));
  }
}

}  // namespace

bool EsNombreCompleto(const QString& nombre) {
  if (nombre.size() > 253 || !nombre.contains(u'.')) return false;
  for (const QString& etiqueta : nombre.split(u'.')) {
    // An empty label comes from a leading, trailing or doubled dot, so "equipo.example.org." is
    // not accepted.
    if (etiqueta.isEmpty() || etiqueta.size() > 63 || etiqueta.startsWith(u'-') ||
        etiqueta.endsWith(u'-')) {
      return false;
    }
    for (const QChar c : etiqueta) {
      if (!(c.isDigit() || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'-')) {
        return false;
      }
    }
  }
  return true;
}

QString NombreCompletoMaquina() {
  char maquina[256] = "";
  // The array starts zeroed and its last byte is kept out of the call, so the name is terminated
  // even if it was cut short.
  if (::gethostname(maquina, sizeof maquina - 1) != 0 || maquina[0] == '\0') return {};
  const QString nombre = QString::fromLatin1(maquina);
  // A dotted name is returned without asking the resolver, which could be slow.
  if (EsNombreCompleto(nombre)) return nombre;
  // Asks the resolver for the canonical name, which getaddrinfo places in the first result only.
  addrinfo pista{};
  pista.ai_flags = AI_CANONNAME;
  pista.ai_socktype = SOCK_STREAM;
  addrinfo* resultado = nullptr;
  if (::getaddrinfo(maquina, nullptr, &pista, &resultado) != 0) return {};
  // Copied into a QString because freeaddrinfo releases the original.
  const QString canonico =
      resultado->ai_canonname != nullptr ? QString::fromLatin1(resultado->ai_canonname) : QString();
  ::freeaddrinfo(resultado);
  // The canonical name may itself be a bare one such as "localhost"; that counts as none, and the
  // caller falls back.
  return EsNombreCompleto(canonico) ? canonico : QString();
}

// Without conMaquina, Maquina stays empty and no host lookup is made. Each fallback runs only
// while the previous source gave nothing, so Usuario is never empty.
EquipoLocal EquipoActual(bool conMaquina) {
  EquipoLocal equipo;
  // The entry lies in storage owned by the C library, so the name is copied at once.
  if (const passwd* entrada = getpwuid(getuid()); entrada != nullptr) {
    equipo.Usuario = QString::fromLocal8Bit(entrada->pw_name);
  }
  if (equipo.Usuario.isEmpty()) equipo.Usuario = qEnvironmentVariable("USER");
  if (equipo.Usuario.isEmpty()) equipo.Usuario = QStringLiteral("cartero");
  if (conMaquina) {
    equipo.Maquina = NombreCompletoMaquina();
    if (equipo.Maquina.isEmpty()) equipo.Maquina = QSysInfo::machineHostName();
    if (equipo.Maquina.isEmpty()) equipo.Maquina = QStringLiteral("localhost");
  }
  return equipo;
}

Buzon RemitentePredeterminado(const QString& usuario, const QString& dominio,
                              const QString& maquina) {
  // The machine name is looked at only when there is no domain.
  const QString sitio = dominio.isEmpty() ? maquina : dominio;
  // Tries the user at the site, the user at localhost, "cartero" at the site and "cartero" at
  // localhost, and returns the first that parses. A bad host name therefore costs the host before
  // the user name is given up.
  for (const QString& local : {usuario, QStringLiteral("cartero")}) {
    for (const QString& donde : {sitio, QStringLiteral("localhost")}) {
      if (auto buzon = AnalizarBuzon(local + u'@' + donde)) return *buzon;
    }
  }
  // Built without parsing, so the function has a mailbox to return whatever its arguments are.
  return Buzon{QString(), QStringLiteral("cartero@localhost")};
}

namespace {

// $XDG_DATA_HOME/cartero, or ~/.local/share/cartero.
QString CarpetaDatos() {
  QString datos = qEnvironmentVariable("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, as the XDG convention asks; otherwise the folders would
  // depend on the current directory.
  if (datos.isEmpty() || !QDir::isAbsolutePath(datos)) {
    datos = QDir::homePath() + QStringLiteral("/.local/share");
  }
  return datos + QStringLiteral("/cartero");
}

}  // namespace

QString RutaSalidaPredeterminada() { return CarpetaDatos() + QStringLiteral("/salida"); }

QString RutaColaPredeterminada() { return CarpetaDatos() + QStringLiteral("/cola"); }

// The last character selects the unit and the rest must be digits: "90s" gives 90 and "5d" gives 5
// * 86400 = 432000.
std::optional<std::int64_t> LeerDuracion(const QString& texto) {
  // One digit and one unit is the shortest valid text; this also keeps back() off an empty string.
  if (texto.size() < 2) return std::nullopt;
  std::int64_t unidad = 0;
  switch (texto.back().unicode()) {
    case 's':
      unidad = 1;
      break;
    case 'm':
      unidad = 60;
      break;
    case 'h':
      unidad = 3600;
      break;
    case 'd':
      unidad = 86400;
      break;
    default:
      return std::nullopt;
  }
  const QString numero = texto.chopped(1);
  // toLongLong alone would accept a sign or surrounding spaces, as in "+5m".
  for (const QChar c : numero) {
    if (c < u'0' || c > u'9') return std::nullopt;
  }
  bool ok = false;
  const qlonglong valor = numero.toLongLong(&ok);
  constexpr std::int64_t kDiezAnos = 10 * 366 * 86400LL;
  // Dividing the limit instead of multiplying the value avoids overflow. For days the limit is
  // 316224000 / 86400 = 3660, so "3660d" passes and "3661d" doesn't. A number too large for 64
  // bits leaves ok false.
  if (!ok || valor <= 0 || valor > kDiezAnos / unidad) return std::nullopt;
  return valor * unidad;
}

QString ConfiguracionCorreo::Destino() const {
  const QString servidor = Servidor.contains(u':') ? u'[' + Servidor + u']' : Servidor;
  switch (TipoTransporte) {
    case Tipo::Maildir:
      return QStringLiteral("maildir:") + Ruta;
    case Tipo::Smtp:
      return QStringLiteral("smtp://%1:%2").arg(servidor).arg(Puerto);
    case Tipo::Smtps:
      return QStringLiteral("smtps://%1:%2").arg(servidor).arg(Puerto);
    case Tipo::Sendmail:
      return QStringLiteral("sendmail:") + Ruta;
  }
  return {};
}

namespace {

// `transporte`: the kind, and the outbox, program or server.
void LeerTransporte(const Perfil& perfil, ConfiguracionCorreo& c) {
  const QString transporte = Valor(perfil, "transporte");
  const qsizetype dosPuntos = transporte.indexOf(u':');
  const QString esquema = transporte.left(dosPuntos).toLower();
  if (transporte.isEmpty()) {
    c.TipoTransporte = ConfiguracionCorreo::Tipo::Maildir;
    c.Ruta = RutaSalidaPredeterminada();
  } else if (esquema == u"maildir") {
    c.TipoTransporte = ConfiguracionCorreo::Tipo::Maildir;
    c.Ruta = transporte.mid(dosPuntos + 1);
    if (c.Ruta.isEmpty()) c.Ruta = RutaSalidaPredeterminada();
  } else if (esquema == u"smtp" || esquema == u"smtps") {
    c.TipoTransporte =
        esquema == u"smtp" ? ConfiguracionCorreo::Tipo::Smtp : ConfiguracionCorreo::Tipo::Smtps;
    LeerServidor(perfil, transporte, c);
  } else if (esquema == u"sendmail") {
    c.TipoTransporte = ConfiguracionCorreo::Tipo::Sendmail;
    c.Ruta = transporte.mid(dosPuntos + 1);
    if (!QDir::isAbsolutePath(c.Ruta)) {
      FalloPerfil(
          perfil, QStringLiteral("transporte"),
          QStringLiteral("debe dar la ruta absoluta del programa sendmail: «%1»").arg(transporte));
    }
  } else {
    FalloPerfil(perfil, QStringLiteral("transporte"),
                QStringLiteral("no es un transporte conocido: «%1» (se espera maildir:, smtp://, "
                               "smtps:// o sendmail:)")
                    .arg(transporte));
  }
  if (c.TipoTransporte == ConfiguracionCorreo::Tipo::Maildir && !QDir::isAbsolutePath(c.Ruta)) {
    FalloPerfil(perfil, QStringLiteral("transporte"),
                QStringLiteral("debe dar la ruta absoluta del buzón de salida: «%1»").arg(c.Ruta));
  }
}

// `dominio` and `remitente`, or the sender made from this host's user and
// name; after the transport, which decides whether a bare name will do.
void LeerRemitente(const Perfil& perfil, EquipoLocal (*equipo)(bool), ConfiguracionCorreo& c) {
  c.Dominio = Valor(perfil, "dominio");
  if (!c.Dominio.isEmpty() && !EsNombreCompleto(c.Dominio)) {
    FalloPerfil(perfil, QStringLiteral("dominio"),
                QStringLiteral("no es un nombre de máquina completo (con al menos un punto, "
                               "como «equipo.example.org»): «%1»")
                    .arg(c.Dominio));
  }

  const QString remitente = Valor(perfil, "remitente");
  if (!remitente.isEmpty()) {
    const auto buzon = AnalizarBuzon(remitente);
    if (!buzon) {
      FalloPerfil(perfil, QStringLiteral("remitente"),
                  QStringLiteral("no es una dirección de correo válida: «%1»").arg(remitente));
    }
    c.Remitente = *buzon;
  } else {
    const EquipoLocal local = equipo(c.Dominio.isEmpty());
    c.Remitente = RemitentePredeterminado(local.Usuario, c.Dominio, local.Maquina);
    // Mail that leaves this host from a single-label domain is refused by
    // most servers (Postfix's reject_non_fqdn_sender); the local outbox
    // takes it.
    const QString direccion = c.Remitente.Direccion;
    if (c.TipoTransporte != ConfiguracionCorreo::Tipo::Maildir &&
        !EsNombreCompleto(direccion.mid(direccion.lastIndexOf(u'@') + 1))) {
      throw FalloCorreo(
          CausaFallo::Configuracion,
          QStringLiteral("Falta la clave «remitente» en el %1: sin ella, el remitente sería «%2», "
                         "que no tiene un dominio completo y los servidores rechazan; ponga "
                         "«remitente» o «dominio» en el perfil para usar el transporte %3")
              .arg(NombrePerfil(perfil), direccion, c.Destino()));
    }
  }
}

// `usuario`, `clave_comando` and `autenticacion`, which need each other.
void LeerAutenticacion(const Perfil& perfil, ConfiguracionCorreo& c) {
  c.Usuario = Valor(perfil, "usuario");
  c.ClaveComando = Valor(perfil, "clave_comando");
  if (!c.Usuario.isEmpty() && c.ClaveComando.isEmpty()) {
    throw FalloCorreo(CausaFallo::Configuracion,
                      QStringLiteral("Falta la clave «clave_comando» en el %1: el usuario «%2» "
                                     "necesita una orden que dé su contraseña")
                          .arg(NombrePerfil(perfil), c.Usuario));
  }

  struct Metodo {
    const char* nombre;
    ConfiguracionCorreo::Autenticacion metodo;
  };
  static constexpr Metodo kMetodos[] = {
      {"automatica", ConfiguracionCorreo::Autenticacion::Automatica},
      {"plain", ConfiguracionCorreo::Autenticacion::Plain},
      {"login", ConfiguracionCorreo::Autenticacion::Login},
      {"xoauth2", ConfiguracionCorreo::Autenticacion::Xoauth2},
      {"oauthbearer", ConfiguracionCorreo::Autenticacion::Oauthbearer},
  };
  const QString autenticacion = Valor(perfil, "autenticacion").toLower();
  if (!autenticacion.isEmpty()) {
    const auto metodo = std::find_if(std::begin(kMetodos), std::end(kMetodos),
                                     [&](const Metodo& m) { return autenticacion == m.nombre; });
    if (metodo == std::end(kMetodos)) {
      FalloPerfil(perfil, QStringLiteral("autenticacion"),
                  QStringLiteral("debe ser «automatica», «plain», «login», «xoauth2» u "
                                 "«oauthbearer», no «%1»")
                      .arg(autenticacion));
    }
    c.MetodoAutenticacion = metodo->metodo;
  }
  if (c.MetodoAutenticacion != ConfiguracionCorreo::Autenticacion::Automatica &&
      c.Usuario.isEmpty()) {
    throw FalloCorreo(CausaFallo::Configuracion,
                      QStringLiteral("Falta la clave «usuario» en el %1: «autenticacion = %2» "
                                     "necesita la cuenta con la que iniciar la sesión")
                          .arg(NombrePerfil(perfil), autenticacion));
  }
}

// `tls`, `tls_ca` and `tiempo_espera`.
void LeerConexion(const Perfil& perfil, ConfiguracionCorreo& c) {
  const QString tls = Valor(perfil, "tls").toLower();
  if (tls == u"obligatorio") {
    c.TlsObligatorio = true;
  } else if (!tls.isEmpty() && tls != u"oportunista") {
    FalloPerfil(perfil, QStringLiteral("tls"),
                QStringLiteral("debe ser «obligatorio» u «oportunista», no «%1»").arg(tls));
  }
  c.TlsCa = Valor(perfil, "tls_ca");
  if (!c.TlsCa.isEmpty() && !QFileInfo(c.TlsCa).isReadable()) {
    FalloPerfil(
        perfil, QStringLiteral("tls_ca"),
        QStringLiteral("nombra un archivo que no existe o no se puede leer: «%1»").arg(c.TlsCa));
  }

  const QString espera = Valor(perfil, "tiempo_espera");
  if (!espera.isEmpty()) {
    bool ok = false;
    c.TiempoEspera = espera.toInt(&ok);
    if (!ok || c.TiempoEspera <= 0 || c.TiempoEspera > 3600) {
      FalloPerfil(
          perfil, QStringLiteral("tiempo_espera"),
          QStringLiteral("debe ser un número de segundos entre 1 y 3600, no «%1»").arg(espera));
    }
  }
}

// `cola`, `caducidad`, `registro` and `envio`: what becomes of a message
// that is not delivered at once, and what is said of each.
void LeerColaYRegistro(const Perfil& perfil, ConfiguracionCorreo& c) {
  const QString cola = Valor(perfil, "cola");
  if (cola.isEmpty()) {
    c.Cola = RutaColaPredeterminada();
  } else if (cola.compare(u"no", Qt::CaseInsensitive) != 0) {
    if (!QDir::isAbsolutePath(cola)) {
      FalloPerfil(perfil, QStringLiteral("cola"),
                  QStringLiteral("debe dar la ruta absoluta de la carpeta de la cola o «no», no "
                                 "«%1»")
                      .arg(cola));
    }
    c.Cola = QDir::cleanPath(cola);
    if (c.Cola == u"/") {
      FalloPerfil(perfil, QStringLiteral("cola"),
                  QStringLiteral("no puede ser la carpeta raíz «/»"));
    }
  }
  const QString caducidad = Valor(perfil, "caducidad");
  if (!caducidad.isEmpty()) {
    const auto segundos = LeerDuracion(caducidad);
    if (!segundos) {
      FalloPerfil(perfil, QStringLiteral("caducidad"),
                  QStringLiteral("debe ser un número seguido de s, m, h o d (por ejemplo 5d, 12h, "
                                 "30m o 90s), no «%1»")
                      .arg(caducidad));
    }
    c.Caducidad = *segundos;
  }
  const QString registro = Valor(perfil, "registro").toLower();
  if (registro == u"syslog") {
    c.RegistroSyslog = true;
  } else if (!registro.isEmpty() && registro != u"no") {
    FalloPerfil(perfil, QStringLiteral("registro"),
                QStringLiteral("debe ser «syslog» o «no», no «%1»").arg(registro));
  }
  const QString envio = Valor(perfil, "envio").toLower();
  if (envio == u"diferido") {
    c.EnvioDiferido = true;
  } else if (!envio.isEmpty() && envio != u"inmediato") {
    FalloPerfil(perfil, QStringLiteral("envio"),
                QStringLiteral("debe ser «inmediato» o «diferido», no «%1»").arg(envio));
  }
  const QString porEnvio = Valor(perfil, "destinatarios_por_envio");
  if (!porEnvio.isEmpty()) {
    bool ok = false;
    c.DestinatariosPorEnvio = porEnvio.toInt(&ok);
    if (!ok || c.DestinatariosPorEnvio <= 0 || c.DestinatariosPorEnvio > 100000) {
      FalloPerfil(perfil, QStringLiteral("destinatarios_por_envio"),
                  QStringLiteral("debe ser un número de destinatarios entre 1 y 100000, no «%1»")
                      .arg(porEnvio));
    }
  }
  if (c.EnvioDiferido && c.Cola.isEmpty()) {
    FalloPerfil(perfil, QStringLiteral("envio"),
                QStringLiteral("«diferido» necesita la cola de salida, que «cola = no» desactiva"));
  }
}

}  // namespace

ConfiguracionCorreo LeerConfiguracion(const Perfil& perfil) {
  return LeerConfiguracion(perfil, EquipoActual);
}

ConfiguracionCorreo LeerConfiguracion(const Perfil& perfil, EquipoLocal (*equipo)(bool)) {
  // In this order: each group's first fault is the one reported, and the
  // sender depends on the transport.
  ConfiguracionCorreo c;
  LeerTransporte(perfil, c);
  LeerRemitente(perfil, equipo, c);
  LeerAutenticacion(perfil, c);
  LeerConexion(perfil, c);
  LeerColaYRegistro(perfil, c);
  return c;
}
