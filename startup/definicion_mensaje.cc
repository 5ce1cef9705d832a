#include "startup/definicion_mensaje.h"

#include <utility>
#include <vector>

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

// The setting lines are kept as bytes until the whole file has been seen:
// whether it is UTF-8 shows only at its end.
void LeerLineas(ArchivosSecuenciales& archivos, int numero, Codificacion codificacion,
                DefinicionMensaje& definicion) {
  DetectorCodificacion detector(codificacion);
  std::vector<QByteArray> ajustes;
  while (!archivos.Fin(numero)) {
    QByteArray linea = archivos.LeerLinea(numero);
    detector.Tomar(linea);
    if (linea.contains('=')) ajustes.push_back(std::move(linea));
  }
  const Codificacion elegida = detector.Elegida();
  for (QByteArray& bytes : ajustes) {
    const QString linea = Decodificar(std::exchange(bytes, QByteArray()), elegida);
    const qsizetype igual = linea.indexOf(u'=');
    ComprobarPosicion(igual + 1,
                      QStringLiteral("posición del signo igual en una línea de la definición"));
    AplicarAjuste(definicion, Recortar(linea.left(igual)), Recortar(linea.mid(igual + 1)));
  }
}

}  // namespace

DefinicionMensaje LeerDefinicion(ArchivosSecuenciales& archivos, const QString& ruta,
                                 Codificacion codificacion) {
  DefinicionMensaje definicion;
  const int numero = archivos.AbrirLibre(ruta, ArchivosSecuenciales::Modo::Lectura);
  try {
    LeerLineas(archivos, numero, codificacion, definicion);
  } catch (...) {
    archivos.Cerrar(numero);
    throw;
  }
  archivos.Cerrar(numero);
  return definicion;
}
