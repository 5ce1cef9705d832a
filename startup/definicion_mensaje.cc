#include "startup/definicion_mensaje.h"

#include "common/error.h"
#include "common/texto.h"

namespace {

void AplicarAjuste(DefinicionMensaje& definicion, const QString& clave, const QString& valor) {
  if (IgualesSinMayusculas(clave, QStringLiteral("DESTINATARIO"))) {
    definicion.Destinatarios = valor;
  } else if (IgualesSinMayusculas(clave, QStringLiteral("CONCOPIAS"))) {
    definicion.ConCopias = valor;
  } else if (IgualesSinMayusculas(clave, QStringLiteral("ASUNTO"))) {
    definicion.Asunto = valor;
  } else if (IgualesSinMayusculas(clave, QStringLiteral("MENSAJE"))) {
    // LF then CR, in that order: the caller's format, kept as it is; the mail
    // component turns every line break into CR LF when it composes.
    definicion.Mensaje += valor + QStringLiteral("\n\r");
  } else if (IgualesSinMayusculas(clave, QStringLiteral("ARCHIVO"))) {
    definicion.Archivos.append(valor);
  }
}

void LeerLineas(ArchivosSecuenciales& archivos, int numero, DefinicionMensaje& definicion) {
  while (!archivos.Fin(numero)) {
    const QByteArray bytes = archivos.LeerLinea(numero);
    const qsizetype igual = bytes.indexOf('=');
    if (igual < 0) continue;
    // Each byte is one character, so the byte offset is the text position.
    ComprobarPosicion(igual + 1,
                      QStringLiteral("posición del signo igual en una línea de la definición"));
    const QString linea = DecodificarAnsi(bytes);
    AplicarAjuste(definicion, Recortar(linea.left(igual)), Recortar(linea.mid(igual + 1)));
  }
}

}  // namespace

DefinicionMensaje LeerDefinicion(ArchivosSecuenciales& archivos, const QString& ruta) {
  DefinicionMensaje definicion;
  const int numero = archivos.AbrirLibre(ruta, ArchivosSecuenciales::Modo::Lectura);
  try {
    LeerLineas(archivos, numero, definicion);
  } catch (...) {
    archivos.Cerrar(numero);
    throw;
  }
  archivos.Cerrar(numero);
  return definicion;
}
