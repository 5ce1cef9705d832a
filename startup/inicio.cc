#include "startup/inicio.h"

#include "mail/enviar_mensaje.h"
#include "startup/definicion_mensaje.h"
#include "startup/desenlace.h"

const QString kTituloAvisoA = QStringLiteral("Aviso al operador!!!");
const QString kTextoAvisoA = QStringLiteral("Modo de Acceso incorrecto al sistema!!!");
const QString kTituloAvisoB = QStringLiteral("Aviso al operador!!!!");
const QString kTextoAvisoB =
    QStringLiteral("No se han especificado Destinatarios para este mensaje!!!");

namespace {

Desenlace DesenlaceDeEnvio(const ResultadoEnvio& resultado) {
  if (resultado.FallosAvisados == 0 && resultado.Enviado) return Desenlace::Enviado;
  if (resultado.FalloConfiguracion) return Desenlace::ConfiguracionMala;
  return resultado.TodosTemporales && resultado.FallosAvisados > 0 ? Desenlace::FallosTemporales
                                                                   : Desenlace::NoEnviado;
}

}  // namespace

int Main(const QString& lineaComandos, const QString& marcaAcceso, EntornoInicio& entorno) {
  const QString linea = Recortar(lineaComandos);
  DefinicionMensaje definicion;
  // Positions count from 1 and 0 means not found. For «/tmp/a.txt;abcd@» with marker «;abcd@» the
  // result is 11, and left(10) below yields «/tmp/a.txt». Whatever follows the marker is ignored.
  const qsizetype marca = linea.isEmpty() ? 0 : BuscarSinMayusculas(linea, marcaAcceso, 1);
  if (marca == 0) {
    entorno.Operador.Mostrar(kTextoAvisoA, kTituloAvisoA, Avisos::Icono::Critico);
    return CodigoSalida(Desenlace::AccesoIncorrecto);
  }
  definicion =
      LeerDefinicion(entorno.Archivos, linea.left(marca - 1), entorno.CodificacionDefinicion);
  // Only the main recipients are looked at: a definition with just CONCOPIAS also ends in warning
  // B.
  if (definicion.Destinatarios.isEmpty()) {
    entorno.Operador.Mostrar(kTextoAvisoB, kTituloAvisoB, Avisos::Icono::Critico);
    return CodigoSalida(Desenlace::SinDestinatarios);
  }
  const ResultadoEnvio resultado =
      EnviarMensaje(definicion.Destinatarios, definicion.Archivos, definicion.ConCopias,
                    definicion.Asunto, definicion.Mensaje, entorno.Anfitrion, entorno.Operador);
  return CodigoSalida(DesenlaceDeEnvio(resultado));
}
