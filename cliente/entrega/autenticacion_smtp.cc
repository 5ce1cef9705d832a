#include "cliente/entrega/autenticacion_smtp.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QUrl>
#include <algorithm>
#include <string>
#include <vector>

#include "cliente/entrega/borrado_secreto.h"
#include "cliente/entrega/fallos_smtp.h"
#include "cliente/entrega/proceso.h"
#include "cliente/fallo_correo.h"
#include "common/disco.h"

namespace {

// The "status" of the JSON a server sends in its 334 challenge when it
// refuses a bearer token ("invalid_token"), cut to what is printable.
QString EstadoToken(const RespuestaSmtp& reto) {
  if (reto.Lineas.empty()) return {};
  // Only the first line of the reply is decoded. Text that does not decode to a JSON object gives
  // an empty result, and the caller then leaves the status out of its message.
  QByteArray json = QByteArray::fromBase64(QByteArray::fromStdString(reto.Lineas.front()));
  const QJsonDocument documento = QJsonDocument::fromJson(json);
  if (!documento.isObject()) return {};
  // toString() is empty unless the value is a JSON string: "401" in quotes is kept, a bare 401 is
  // not.
  const QString estado = documento.object().value(QStringLiteral("status")).toString();
  return Muestra(estado.toStdString());
}

// "user" in the GS2 header of OAUTHBEARER (RFC 5801, 4): "," and "=" escaped.
std::string NombreSasl(const QString& usuario) {
  std::string nombre;
  // One pass over the UTF-8 bytes, so the "=" of an escape is not escaped again: "a,b=c" becomes
  // "a=2Cb=3Dc".
  for (const char c : usuario.toStdString()) {
    if (c == ',') {
      nombre += "=2C";
    } else if (c == '=') {
      nombre += "=3D";
    } else {
      nombre += c;
    }
  }
  return nombre;
}

// These names are compared with the server's list, sent in the AUTH command, shown in failures and
// returned by Autenticar, so they must keep the protocol's exact spelling.
const char* NombreMetodo(ConfiguracionCorreo::Autenticacion metodo) {
  switch (metodo) {
    case ConfiguracionCorreo::Autenticacion::Automatica:
      return "automatica";
    case ConfiguracionCorreo::Autenticacion::Plain:
      return "PLAIN";
    case ConfiguracionCorreo::Autenticacion::Login:
      return "LOGIN";
    case ConfiguracionCorreo::Autenticacion::Xoauth2:
      return "XOAUTH2";
    case ConfiguracionCorreo::Autenticacion::Oauthbearer:
      return "OAUTHBEARER";
  }
  return "";
}

// Base64 of `bytes` in one line; the copies made on the way are overwritten.
std::string Base64(const std::string& bytes) {
  QByteArray b =
      QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64();
  // Room for the CRLF that SesionSmtp::Orden appends, so that it never
  // moves the credential into a larger buffer.
  std::string texto;
  texto.reserve(static_cast<std::size_t>(b.size()) + 2);
  texto.append(b.constData(), static_cast<std::size_t>(b.size()));
  BorrarSecreto(b);
  return texto;
}

}  // namespace

QByteArray LeerClave(const QString& orden, int segundos, Secreto secreto) {
  ResultadoProceso r = EjecutarProceso({"/bin/sh", "-c", orden.toUtf8()}, nullptr, segundos);
  // A deep copy of the first line; the outputs themselves are erased (they
  // are shared with nothing and never moved, so fill() writes over the very
  // bytes read). The error output is not shown: it goes into the log and the
  // queue's history, and a password tool may print there what it was asked.
  const qsizetype salto = r.Salida.indexOf('\n');
  // A first line longer than what is kept would be sent cut short.
  const bool larga = salto < 0 && r.SalidaCortada;
  QByteArray clave(r.Salida.constData(), larga ? 0 : (salto < 0 ? r.Salida.size() : salto));
  BorrarSecreto(r.Salida);
  BorrarSecreto(r.Errores);
  r.Errores.clear();
  if (clave.endsWith('\r')) clave.chop(1);
  const bool token = secreto == Secreto::Token;
  QString motivo;
  if (r.ErrorInicio != 0) {
    motivo = QStringLiteral("no se puede ejecutar /bin/sh: %1").arg(RazonSistema(r.ErrorInicio));
  } else {
    motivo = MotivoFallo(r, segundos);
    if (motivo.isEmpty() && larga) {
      motivo = token ? QStringLiteral("dio un token de más de 64 KiB, que no se envía")
                     : QStringLiteral("dio una contraseña de más de 64 KiB, que no se envía");
    }
    if (motivo.isEmpty() && !clave.isEmpty()) return clave;
    if (motivo.isEmpty()) {
      motivo = token ? QStringLiteral("no dio ningún token")
                     : QStringLiteral("no dio ninguna contraseña");
    }
  }
  BorrarSecreto(clave);
  // A command that hangs (an agent waiting for an unlock, a slow vault) may
  // answer on a later try; the message has no part in it.
  throw FalloCorreo(
      CausaFallo::Clave,
      QStringLiteral("No se ha podido obtener %1: la orden de «clave_comando» %2")
          .arg(token ? QStringLiteral("el token de acceso") : QStringLiteral("la contraseña"),
               motivo),
      r.TiempoAgotado ? ClaseFallo::Temporal : ClaseFallo::Permanente);
}

namespace {

using Metodo = ConfiguracionCorreo::Autenticacion;

bool EsToken(Metodo metodo) { return metodo == Metodo::Xoauth2 || metodo == Metodo::Oauthbearer; }

// The mechanism the profile asks for, or PLAIN or LOGIN, among those the
// server offers; throws CausaFallo::Autenticacion when it offers none of them.
Metodo ElegirMetodo(const ConfiguracionCorreo& config, const std::vector<std::string>& ofrecidos) {
  const QString destino = config.Destino();
  if (ofrecidos.empty()) {
    throw FalloCorreo(CausaFallo::Autenticacion,
                      QStringLiteral("El servidor %1 no ofrece autenticación (AUTH) y el "
                                     "perfil da el usuario «%2»")
                          .arg(destino, config.Usuario));
  }
  auto ofrece = [&](Metodo m) {
    return std::find(ofrecidos.begin(), ofrecidos.end(), NombreMetodo(m)) != ofrecidos.end();
  };
  QStringList lista;
  for (const std::string& m : ofrecidos) lista.append(QString::fromStdString(m));
  const QString ofrecidosTexto = Muestra(lista.join(u' ').toStdString());
  Metodo metodo = config.MetodoAutenticacion;
  if (metodo == Metodo::Automatica) {
    metodo = ofrece(Metodo::Plain) ? Metodo::Plain : Metodo::Login;
    if (!ofrece(metodo)) {
      throw FalloCorreo(CausaFallo::Autenticacion,
                        QStringLiteral("El servidor %1 no ofrece autenticación con "
                                       "contraseña (PLAIN o LOGIN); ofrece: %2")
                            .arg(destino, ofrecidosTexto));
    }
  } else if (!ofrece(metodo)) {
    throw FalloCorreo(CausaFallo::Autenticacion,
                      QStringLiteral("El servidor %1 no ofrece el método de autenticación "
                                     "%2 que pide «autenticacion»; ofrece: %3")
                          .arg(destino, QString::fromLatin1(NombreMetodo(metodo)), ofrecidosTexto));
  }
  return metodo;
}

// What goes in base64 after the mechanism's name (for LOGIN, the password
// alone, after the user's own challenge): the secret between two plain
// parts, put together in a buffer that never grows, so that no copy of it is
// left behind unerased. `secreto` is overwritten.
std::string Credencial(Metodo metodo, const ConfiguracionCorreo& config, QByteArray& secreto) {
  const std::string usuario = config.Usuario.toStdString();
  std::string antes;
  std::string despues;
  switch (metodo) {
    case Metodo::Automatica:
    case Metodo::Plain:
      antes = std::string(1, '\0') + usuario + '\0';
      break;
    case Metodo::Login:
      break;
    case Metodo::Xoauth2:
      antes = "user=" + usuario + "\x01" + "auth=Bearer ";
      despues = "\x01\x01";
      break;
    case Metodo::Oauthbearer:
      antes = "n,a=" + NombreSasl(config.Usuario) + ",\x01" +
              "host=" + QUrl::toAce(config.Servidor).toStdString() + "\x01" +
              "port=" + std::to_string(config.Puerto) + "\x01" + "auth=Bearer ";
      despues = "\x01\x01";
      break;
  }
  std::string datos;
  datos.reserve(antes.size() + static_cast<std::size_t>(secreto.size()) + despues.size());
  datos.append(antes).append(secreto.constData(), static_cast<std::size_t>(secreto.size()));
  datos.append(despues);
  BorrarSecreto(secreto);
  return datos;
}

// A 334 that the client has nothing left to answer: "*" cancels the
// exchange (RFC 4954, 4), and the server's wish is reported as what it is, a
// conversation this client cannot hold, not as a refused password.
[[noreturn]] void Cancelar(SesionSmtp& sesion, Metodo metodo, const RespuestaSmtp& reto) {
  const QString texto = QString::fromStdString(reto.Texto());
  try {
    sesion.Orden("*");
  } catch (const FalloCorreo&) {
    // The failure below says more than a connection lost after it.
  }
  throw FalloCorreo(
      CausaFallo::Protocolo,
      QStringLiteral("El servidor %1 pidió en la autenticación %2 un paso más "
                     "que este cliente no sabe dar, y se canceló: %3")
          .arg(sesion.Configuracion().Destino(), QString::fromLatin1(NombreMetodo(metodo)),
               Muestra(texto.toStdString())),
      ClaseFallo::Permanente, texto);
}

// The AUTH exchange; returns the server's last reply. A token refused comes
// as a challenge whose "status" goes in `estadoToken`.
RespuestaSmtp Dialogar(SesionSmtp& sesion, Metodo metodo, const std::string& datos,
                       QString& estadoToken) {
  RespuestaSmtp respuesta;
  if (metodo == Metodo::Login) {
    respuesta = sesion.Orden("AUTH LOGIN");
    if (respuesta.Codigo == 334)
      respuesta = sesion.Orden(Base64(sesion.Configuracion().Usuario.toStdString()));
    if (respuesta.Codigo == 334) respuesta = sesion.Orden(Base64(datos));
  } else {
    std::string base64 = Base64(datos);
    const std::string verbo = std::string("AUTH ") + NombreMetodo(metodo) + ' ';
    std::string orden;
    orden.reserve(verbo.size() + base64.size() + 2);
    orden.append(verbo).append(base64);
    BorrarSecreto(base64);
    respuesta = sesion.Orden(std::move(orden));
    if (EsToken(metodo) && respuesta.Codigo == 334) {
      // The refusal comes as a challenge; the client's answer ends it.
      estadoToken = EstadoToken(respuesta);
      respuesta = sesion.Orden(metodo == Metodo::Xoauth2 ? "" : "AQ==");
    }
  }
  if (respuesta.Codigo == 334) Cancelar(sesion, metodo, respuesta);
  return respuesta;
}

[[noreturn]] void Rechazada(const ConfiguracionCorreo& config, Metodo metodo,
                            const RespuestaSmtp& respuesta, const QString& estadoToken) {
  const QString destino = config.Destino();
  const QString texto = QString::fromStdString(respuesta.Texto());
  const ClaseFallo clase =
      respuesta.Codigo / 100 == 4 ? ClaseFallo::Temporal : ClaseFallo::Permanente;
  if (EsToken(metodo)) {
    throw FalloCorreo(
        CausaFallo::Autenticacion,
        QStringLiteral("El servidor %1 rechazó el token de acceso de «%2»%3: %4")
            .arg(destino, config.Usuario,
                 estadoToken.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(estadoToken),
                 texto),
        clase, texto);
  }
  if (respuesta.Mejorado == "5.7.30") {
    throw FalloCorreo(CausaFallo::Autenticacion,
                      QStringLiteral("El servidor %1 no admite contraseñas (%2): indique "
                                     "«autenticacion = xoauth2» y en «clave_comando» una "
                                     "orden que dé un token de acceso")
                          .arg(destino, texto),
                      clase, texto);
  }
  throw FalloCorreo(CausaFallo::Autenticacion,
                    QStringLiteral("El servidor %1 rechazó el usuario «%2» o su "
                                   "contraseña: %3")
                        .arg(destino, config.Usuario, texto),
                    clase, texto);
}

}  // namespace

QString Autenticar(SesionSmtp& sesion) {
  const ConfiguracionCorreo& config = sesion.Configuracion();
  const Metodo metodo = ElegirMetodo(config, sesion.Extensiones().Mecanismos);
  QByteArray secreto = LeerClave(config.ClaveComando, config.TiempoEspera,
                                 EsToken(metodo) ? Secreto::Token : Secreto::Contrasena);
  std::string datos = Credencial(metodo, config, secreto);
  RespuestaSmtp respuesta;
  QString estadoToken;
  try {
    respuesta = Dialogar(sesion, metodo, datos, estadoToken);
  } catch (...) {
    BorrarSecreto(datos);
    throw;
  }
  BorrarSecreto(datos);
  if (respuesta.Codigo == 235) return QString::fromLatin1(NombreMetodo(metodo));
  Rechazada(config, metodo, respuesta, estadoToken);
}
