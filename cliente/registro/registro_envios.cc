#include "cliente/registro/registro_envios.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/descriptor.h"
#include "common/linea_visible.h"

namespace {

constexpr qsizetype kDestinatariosNombrados = 20;

}  // namespace

QString CampoRegistro(const QString& texto) {
  // Quotation marks and backslashes first, so that the backslash of an
  // escaped control character is not doubled.
  QString citado;
  citado.reserve(texto.size());
  for (const QChar c : texto) {
    if (c == u'"' || c == u'\\') citado.append(u'\\');
    citado.append(c);
  }
  return EscaparControles(citado);
}

QString SobreRegistro(const QString& remitente, const QStringList& destinatarios) {
  QString texto = QStringLiteral(" de=<%1>").arg(CampoRegistro(remitente));
  QStringList nombrados;
  for (qsizetype i = 0; i < destinatarios.size() && i < kDestinatariosNombrados; ++i) {
    nombrados.append(u'<' + CampoRegistro(destinatarios[i]) + u'>');
  }
  texto += QStringLiteral(" para=") + nombrados.join(u',');
  // With 23 recipients, 20 are named and " y 3 más" follows.
  if (destinatarios.size() > kDestinatariosNombrados) {
    texto += QStringLiteral(" y %1 más").arg(destinatarios.size() - kDestinatariosNombrados);
  }
  return texto;
}

// The line goes through "%s", so a percent sign in it is not read as a format directive.
void EscribirRegistroSistema(int prioridad, const QString& linea) {
  ::openlog("cartero", LOG_PID, LOG_MAIL);
  ::syslog(prioridad, "%s", linea.toUtf8().constData());
  ::closelog();
}

QString LineaRegistro(const AsientoEnvio& a) {
  QString linea;
  // Enviado wins over Encolado; Clase counts only when neither is set.
  if (a.Enviado) {
    linea = QStringLiteral("enviado");
  } else if (a.Encolado) {
    linea = QStringLiteral("en cola");
  } else {
    linea = a.Clase == ClaseFallo::Temporal ? QStringLiteral("no enviado (temporal)")
                                            : QStringLiteral("no enviado (permanente)");
  }
  if (!a.MessageId.isEmpty()) linea += QStringLiteral(" id=<%1>").arg(CampoRegistro(a.MessageId));
  if (!a.IdCola.isEmpty()) linea += QStringLiteral(" cola=%1").arg(CampoRegistro(a.IdCola));
  linea += SobreRegistro(a.Remitente, a.Destinatarios);
  if (a.Tamano) linea += QStringLiteral(" tamaño=%1").arg(*a.Tamano);
  if (a.Enviado) {
    if (!a.Respuesta.isEmpty()) {
      linea += QStringLiteral(" respuesta=\"%1\"").arg(CampoRegistro(a.Respuesta));
    }
  } else if (!a.Encolado || a.NumeroError != 0) {
    // Kept without a failure (`envio = diferido`): nothing to tell.
    linea +=
        QStringLiteral(" error=%1 fallo=\"%2\"").arg(a.NumeroError).arg(CampoRegistro(a.Respuesta));
  }
  // Three decimals: a count of 1234 gives "tiempo=1.234s".
  linea += QStringLiteral(" tiempo=%1s")
               .arg(static_cast<double>(a.Duracion.count()) / 1000.0, 0, 'f', 3);
  return linea;
}

bool RegistroSistemaAlcanzable(const char* ruta) {
  sockaddr_un direccion{};
  direccion.sun_family = AF_UNIX;
  // Equal length is refused too, as strcpy also needs room for the final NUL.
  if (std::strlen(ruta) >= sizeof direccion.sun_path) return false;
  std::strcpy(direccion.sun_path, ruta);
  // A Unix socket accepts only connections of its own type, so a log listening on a stream socket
  // is found on the second try.
  for (const int tipo : {SOCK_DGRAM, SOCK_STREAM}) {
    Descriptor conector(::socket(AF_UNIX, tipo | SOCK_CLOEXEC, 0));
    if (!conector.Valido()) return false;
    if (::connect(conector.fd(), reinterpret_cast<const sockaddr*>(&direccion), sizeof direccion) ==
        0) {
      return true;
    }
  }
  return false;
}

QString AvisoSinRegistro(const QString& programa) {
  return QStringLiteral(
             "%1: no hay registro del sistema (%2); las líneas del registro de esta "
             "ejecución se pierden")
      .arg(programa, QLatin1String(kRutaRegistroSistema));
}

void RegistroSyslog::Anotar(const AsientoEnvio& asiento) {
  if (!comprobado_) {
    // Set before the probe, so the warning appears at most once per object; the entry is still
    // passed to syslog afterwards.
    comprobado_ = true;
    if (!RegistroSistemaAlcanzable()) {
      const QByteArray linea = (AvisoSinRegistro(QStringLiteral("cartero")) + u'\n').toLocal8Bit();
      std::fwrite(linea.constData(), 1, static_cast<size_t>(linea.size()), stderr);
      std::fflush(stderr);
    }
  }
  int prioridad = LOG_INFO;
  if (!asiento.Enviado) {
    // A queued message is not Enviado either, so its Clase sets the level as well.
    prioridad = asiento.Clase == ClaseFallo::Temporal ? LOG_WARNING : LOG_ERR;
  }
  EscribirRegistroSistema(prioridad, LineaRegistro(asiento));
}
