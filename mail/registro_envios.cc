#include "mail/registro_envios.h"

#include <syslog.h>

namespace {

constexpr qsizetype kDestinatariosNombrados = 20;

QString Limpio(const QString& texto) {
  QString limpio;
  limpio.reserve(texto.size());
  for (const QChar c : texto) {
    const char16_t u = c.unicode();
    if (u < 0x20 || (u >= 0x7f && u <= 0x9f)) {
      limpio.append(u' ');
    } else if (u == u'"' || u == u'\\') {
      limpio.append(u'\\').append(c);
    } else {
      limpio.append(c);
    }
  }
  return limpio;
}

}  // namespace

QString LineaRegistro(const AsientoEnvio& a) {
  QString linea;
  if (a.Enviado) {
    linea = QStringLiteral("enviado");
  } else if (a.Encolado) {
    linea = QStringLiteral("en cola");
  } else {
    linea = a.Clase == ClaseFallo::Temporal ? QStringLiteral("no enviado (temporal)")
                                            : QStringLiteral("no enviado (permanente)");
  }
  if (!a.MessageId.isEmpty()) linea += QStringLiteral(" id=<%1>").arg(Limpio(a.MessageId));
  linea += QStringLiteral(" de=<%1>").arg(Limpio(a.Remitente));
  QStringList nombrados;
  for (qsizetype i = 0; i < a.Destinatarios.size() && i < kDestinatariosNombrados; ++i) {
    nombrados.append(u'<' + Limpio(a.Destinatarios[i]) + u'>');
  }
  linea += QStringLiteral(" para=") + nombrados.join(u',');
  if (a.Destinatarios.size() > kDestinatariosNombrados) {
    linea += QStringLiteral(" y %1 más").arg(a.Destinatarios.size() - kDestinatariosNombrados);
  }
  if (a.Tamano) linea += QStringLiteral(" tamaño=%1").arg(*a.Tamano);
  if (a.Enviado) {
    if (!a.Respuesta.isEmpty()) {
      linea += QStringLiteral(" respuesta=\"%1\"").arg(Limpio(a.Respuesta));
    }
  } else {
    linea += QStringLiteral(" error=%1 fallo=\"%2\"").arg(a.NumeroError).arg(Limpio(a.Respuesta));
  }
  linea += QStringLiteral(" tiempo=%1s")
               .arg(static_cast<double>(a.Duracion.count()) / 1000.0, 0, 'f', 3);
  return linea;
}

void RegistroSyslog::Anotar(const AsientoEnvio& asiento) {
  int prioridad = LOG_INFO;
  if (!asiento.Enviado) {
    prioridad = asiento.Clase == ClaseFallo::Temporal ? LOG_WARNING : LOG_ERR;
  }
  ::openlog("cartero", LOG_PID, LOG_MAIL);
  ::syslog(prioridad, "%s", LineaRegistro(asiento).toUtf8().constData());
  ::closelog();
}
