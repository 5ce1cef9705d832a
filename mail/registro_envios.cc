/*
 * Turns a send or a queue event into one line of text and writes it to the system log.
 * LineaRegistro and LineaSucesoCola build the text, sharing Sobre for the envelope and Limpio for
 * texts from outside; the two Anotar functions choose the priority and pass the line to Escribir.
 * A new text field must go through Limpio too, or it could break the line's form.
 */
#include "mail/registro_envios.h"

#include <syslog.h>

namespace {

constexpr qsizetype kDestinatariosNombrados = 20;

QString Limpio(const QString& texto) {
  QString limpio;
  limpio.reserve(texto.size());
  for (const QChar c : texto) {
    const char16_t u = c.unicode();
    // Covers CR, LF and tab, DEL, and the controls from 0x80 to 0x9f. Each becomes one space, so
    // words on either side stay apart.
    if (u < 0x20 || (u >= 0x7f && u <= 0x9f)) {
      limpio.append(u' ');
    } else if (u == u'"' || u == u'\\') {
      // The backslash is escaped as well as the quotation mark; otherwise a text ending in one
      // would seem to escape the closing quotation mark of its field.
      limpio.append(u'\\').append(c);
    } else {
      limpio.append(c);
    }
  }
  return limpio;
}

// " de=<...> para=<...>,<...>": the first recipients named, the rest counted.
QString Sobre(const QString& remitente, const QStringList& destinatarios) {
  QString texto = QStringLiteral(" de=<%1>").arg(Limpio(remitente));
  QStringList nombrados;
  for (qsizetype i = 0; i < destinatarios.size() && i < kDestinatariosNombrados; ++i) {
    nombrados.append(u'<' + Limpio(destinatarios[i]) + u'>');
  }
  texto += QStringLiteral(" para=") + nombrados.join(u',');
  // With 25 recipients, 20 are named and the line goes on with "y 5 más".
  if (destinatarios.size() > kDestinatariosNombrados) {
    texto += QStringLiteral(" y %1 más").arg(destinatarios.size() - kDestinatariosNombrados);
  }
  return texto;
}

// The line is passed as an argument to "%s", not as the format, so a percent sign in a server's
// reply is written as it stands.
void Escribir(int prioridad, const QString& linea) {
  ::openlog("cartero", LOG_PID, LOG_MAIL);
  ::syslog(prioridad, "%s", linea.toUtf8().constData());
  ::closelog();
}

}  // namespace

QString LineaRegistro(const AsientoEnvio& a) {
  QString linea;
  // Enviado takes precedence over Encolado, and the class is named only when neither is set.
  if (a.Enviado) {
    linea = QStringLiteral("enviado");
  } else if (a.Encolado) {
    linea = QStringLiteral("en cola");
  } else {
    linea = a.Clase == ClaseFallo::Temporal ? QStringLiteral("no enviado (temporal)")
                                            : QStringLiteral("no enviado (permanente)");
  }
  if (!a.MessageId.isEmpty()) linea += QStringLiteral(" id=<%1>").arg(Limpio(a.MessageId));
  linea += Sobre(a.Remitente, a.Destinatarios);
  if (a.Tamano) linea += QStringLiteral(" tamaño=%1").arg(*a.Tamano);
  if (a.Enviado) {
    if (!a.Respuesta.isEmpty()) {
      linea += QStringLiteral(" respuesta=\"%1\"").arg(Limpio(a.Respuesta));
    }
  } else {
    // A queued message comes here too, so its line also shows the failure that kept it from being
    // sent.
    linea += QStringLiteral(" error=%1 fallo=\"%2\"").arg(a.NumeroError).arg(Limpio(a.Respuesta));
  }
  // Milliseconds become seconds with three decimals: 532 gives 0.532s.
  linea += QStringLiteral(" tiempo=%1s")
               .arg(static_cast<double>(a.Duracion.count()) / 1000.0, 0, 'f', 3);
  return linea;
}

void RegistroSyslog::Anotar(const AsientoEnvio& asiento) {
  int prioridad = LOG_INFO;
  if (!asiento.Enviado) {
    // Encolado plays no part in the priority; a queued message is logged by the class of its
    // failure.
    prioridad = asiento.Clase == ClaseFallo::Temporal ? LOG_WARNING : LOG_ERR;
  }
  Escribir(prioridad, LineaRegistro(asiento));
}

QString LineaSucesoCola(const SucesoCola& suceso) {
  // Indexed by the numeric value of the event type, so the names must follow the enumerators'
  // order and cover them all.
  static const char* const kNombres[] = {"encolado", "fallido",  "reintento", "entregado",
                                         "caducado", "devuelto", "borrado"};
  QString linea =
      QStringLiteral("cola %1 id=%2")
          .arg(QLatin1String(kNombres[static_cast<int>(suceso.Que)]), Limpio(suceso.Id));
  linea += Sobre(suceso.Remitente, suceso.Destinatarios);
  if (!suceso.Descripcion.isEmpty()) {
    linea += QStringLiteral(" fallo=\"%1\"").arg(Limpio(suceso.Descripcion));
  }
  return linea;
}

void AnotarSucesoCola(const SucesoCola& suceso) {
  // Event types not named below stay at info, and so would a new one until it is added here.
  int prioridad = LOG_INFO;
  if (suceso.Que == SucesoCola::Tipo::Reintento || suceso.Que == SucesoCola::Tipo::Encolado) {
    prioridad = LOG_WARNING;
  } else if (suceso.Que == SucesoCola::Tipo::Fallido || suceso.Que == SucesoCola::Tipo::Caducado) {
    prioridad = LOG_ERR;
  }
  Escribir(prioridad, LineaSucesoCola(suceso));
}
