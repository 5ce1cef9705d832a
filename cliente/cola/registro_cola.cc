/*
 * Turns a queue event into one line of text and sends it to the system log with a priority that
 * fits its kind. Message-ID, reply and failure appear only when the event has them.
 */
#include "cliente/cola/registro_cola.h"

#include <syslog.h>

#include "cliente/registro/registro_envios.h"

QString LineaSucesoCola(const SucesoCola& suceso) {
  // Indexed by the value of SucesoCola::Tipo, so the order must match the enumeration: Entregado
  // is 3 and gives "entregado". A new kind needs its name here at the same position.
  static const char* const kNombres[] = {"encolado", "fallido",  "reintento", "entregado",
                                         "caducado", "devuelto", "borrado",   "no anotado"};
  QString linea =
      QStringLiteral("cola %1 cola=%2")
          .arg(QLatin1String(kNombres[static_cast<int>(suceso.Que)]), CampoRegistro(suceso.Id));
  if (!suceso.MessageId.isEmpty()) {
    linea += QStringLiteral(" id=<%1>").arg(CampoRegistro(suceso.MessageId));
  }
  linea += SobreRegistro(suceso.Remitente, suceso.Destinatarios);
  if (!suceso.Respuesta.isEmpty()) {
    linea += QStringLiteral(" respuesta=\"%1\"").arg(CampoRegistro(suceso.Respuesta));
  }
  if (!suceso.Descripcion.isEmpty()) {
    linea += QStringLiteral(" fallo=\"%1\"").arg(CampoRegistro(suceso.Descripcion));
  }
  return linea;
}

void AnotarSucesoCola(const SucesoCola& suceso) {
  // Stays at LOG_INFO for Entregado, Devuelto and Borrado; a message still waiting is a warning,
  // and one given up or not written down an error.
  int prioridad = LOG_INFO;
  if (suceso.Que == SucesoCola::Tipo::Reintento || suceso.Que == SucesoCola::Tipo::Encolado) {
    prioridad = LOG_WARNING;
  } else if (suceso.Que == SucesoCola::Tipo::Fallido || suceso.Que == SucesoCola::Tipo::Caducado ||
             suceso.Que == SucesoCola::Tipo::NoAnotado) {
    prioridad = LOG_ERR;
  }
  EscribirRegistroSistema(prioridad, LineaSucesoCola(suceso));
}
