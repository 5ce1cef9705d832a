/*
 * Plays the session and message controls for tests, with both sharing the log, counters and
 * injected failures of the object that owns them. Each access is logged first and takes effect
 * afterwards, so one that is made to fail appears in the log but changes no count.
 */
#include "tests/support/controles_grabados.h"

QString ControlesGrabados::Texto(const ValorDespacho& valor) {
  if (const auto* corto = std::get_if<int16_t>(&valor)) return QString::number(*corto);
  if (const auto* largo = std::get_if<int32_t>(&valor)) return QString::number(*largo);
  if (const auto* si = std::get_if<bool>(&valor)) return *si ? "si" : "no";
  return "'" + std::get<QString>(valor) + "'";
}

void ControlesGrabados::Anotar(const QString& linea) {
  Registro.append(linea);
  // The whole line must match, values included, and the entry stays in the map, so repeating the
  // access fails again.
  const auto fallo = Fallos.find(linea);
  if (fallo != Fallos.end()) throw fallo->second;
}

ValorDespacho ControlesGrabados::Sesion::Leer(int id) {
  c_.Anotar(QString("sess R %1").arg(id));
  return c_.IdentificadorSesion;
}

void ControlesGrabados::Sesion::Escribir(int id, const ValorDespacho& valor) {
  c_.Anotar(QString("sess W %1 %2").arg(id).arg(Texto(valor)));
}

ValorDespacho ControlesGrabados::Mensajes::Leer(int id) {
  c_.Anotar(QString("mess R %1").arg(id));
  // Property 6 reads as the attachment count, any other as 0.
  return int32_t{id == 6 ? c_.Adjuntos : 0};
}

void ControlesGrabados::Mensajes::Escribir(int id, const ValorDespacho& valor) {
  c_.Anotar(QString("mess W %1 %2").arg(id).arg(Texto(valor)));
  // Writing an index equal to the count adds an attachment: with 2 present, writing 2 makes 3,
  // while 0 or 1 leaves the count alone.
  if (id == 7 && std::get<int32_t>(valor) == c_.Adjuntos) ++c_.Adjuntos;
}

int ControlesGrabados::Mensajes::RecipCount() {
  c_.Anotar("mess RecipCount");
  return c_.Destinatarios;
}

void ControlesGrabados::Mensajes::RecipIndex(int16_t indice) {
  c_.Anotar(QString("mess RecipIndex %1").arg(indice));
  indice_ = indice;
  // Recipients grow by the same rule, so selecting index 0 on an empty list creates the first.
  if (indice_ == c_.Destinatarios) ++c_.Destinatarios;
}

void ControlesGrabados::Mensajes::RecipDisplayName(const QString& nombre) {
  c_.Anotar(QString("mess RecipDisplayName '%1'").arg(nombre));
}

void ControlesGrabados::Mensajes::RecipType(int16_t tipo) {
  c_.Anotar(QString("mess RecipType %1").arg(tipo));
}

void ControlesGrabados::Mensajes::Action(int16_t accion) {
  c_.Anotar(QString("mess Action %1").arg(accion));
  if (accion == kAccionBorrarDestinatario && c_.Destinatarios > 0) --c_.Destinatarios;
}
