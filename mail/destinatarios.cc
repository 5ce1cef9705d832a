/*
 * Rebuilds the recipient list through the control itself, clearing it and then appending by index,
 * with no state kept here between calls.
 */
#include "mail/destinatarios.h"

#include "common/error.h"
#include "common/texto.h"
#include "mail/texto_correo.h"

namespace {

// 32767 is the last index accepted; 32768 throws here, where the bare cast would turn it into
// -32768.
int16_t IndiceCorto(int indice) {
  if (indice < 0 || indice > INT16_MAX) {
    throw ErrorDesbordamiento(QStringLiteral("índice de destinatario %1").arg(indice));
  }
  return static_cast<int16_t>(indice);
}
}  // namespace

void BorrarDestinatarios(ControlMensajes& mensajes) {
  while (mensajes.RecipCount() != 0) mensajes.Action(kAccionBorrarDestinatario);
}

void AgregarDestinatarios(QString lista, ControlMensajes& mensajes, int16_t tipo, bool resolver) {
  if (lista.isEmpty()) return;
  int indice = mensajes.RecipCount();
  // Each pass takes one entry off the by-value `lista`, so the caller's string stays whole and the
  // loop ends once nothing is left.
  do {
    mensajes.RecipIndex(IndiceCorto(indice));
    mensajes.RecipDisplayName(Recortar(ExtraerElemento(lista, QStringLiteral(";"))));
    if (resolver) mensajes.Action(kAccionResolver);
    mensajes.RecipType(tipo);
    ++indice;
  } while (!lista.isEmpty());
}

void AsignarDestinatarios(bool resolver, const QString& destinatarios, const QString& conCopias,
                          ControlMensajes& mensajes) {
  BorrarDestinatarios(mensajes);
  AgregarDestinatarios(destinatarios, mensajes, kTipoPrincipal, resolver);
  // Counts the recipients afresh, so after two main ones the first copy gets index 2.
  AgregarDestinatarios(conCopias, mensajes, kTipoCopia, resolver);
}
