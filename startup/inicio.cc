#include "startup/inicio.h"

#include <QStringList>
#include <cstdio>
#include <cstring>

#include "common/disco.h"
#include "common/error.h"
#include "common/linea_visible.h"
#include "common/opciones_programa.h"
#include "common/texto.h"
#include "mail/componente_correo.h"
#include "mail/enviar_mensaje.h"
#include "startup/comprobacion.h"
#include "startup/definicion_mensaje.h"

const QString kUsoCartero = QString::fromUtf8(
    "Uso: cartero \"DEFINICIÓN;xxxx@\"\n"
    "     cartero --comprobar [PERFIL]\n"
    "     cartero --help | --version\n"
    "Envía el mensaje que describe el archivo DEFINICIÓN; quien lo inicia escribe la\n"
    "marca de acceso de la instalación (;xxxx@) justo detrás de la ruta. --comprobar\n"
    "revisa el perfil, el transporte y la cola sin enviar nada.\n"
    "Ejemplos: " CARTERO_CARPETA_EJEMPLOS
    "\n"
    "Más información: man cartero, man cartero-perfil");
const QString kTituloAvisoA = QStringLiteral("Aviso al operador!!!");
const QString kTextoAvisoA = QStringLiteral("Modo de Acceso incorrecto al sistema!!!");
const QString kTituloAvisoB = QStringLiteral("Aviso al operador!!!!");
const QString kTextoAvisoB =
    QStringLiteral("No se han especificado Destinatarios para este mensaje!!!");

int CodigoSalida(Desenlace desenlace) {
  switch (desenlace) {
    case Desenlace::Enviado:
      return kSalidaBien;
    case Desenlace::AccesoIncorrecto:
      return kSalidaUso;
    case Desenlace::SinDestinatarios:
      return kSalidaDatos;
    case Desenlace::SinDefinicion:
      return kSalidaSinEntrada;
    case Desenlace::NoEnviado:
      return SalidaDeFallo(TipoFallo::Permanente);
    case Desenlace::FallosTemporales:
      return SalidaDeFallo(TipoFallo::Temporal);
    case Desenlace::ErrorNoControlado:
      return kSalidaSoftware;
    case Desenlace::ConfiguracionMala:
      return SalidaDeFallo(TipoFallo::Configuracion);
  }
  return kSalidaSoftware;
}

namespace {

Desenlace DesenlaceDeEnvio(const ResultadoEnvio& resultado) {
  if (resultado.FallosAvisados == 0 && resultado.Enviado) return Desenlace::Enviado;
  if (resultado.FalloConfiguracion) return Desenlace::ConfiguracionMala;
  return resultado.TodosTemporales && resultado.FallosAvisados > 0 ? Desenlace::FallosTemporales
                                                                   : Desenlace::NoEnviado;
}

// The caller does not look at the exit status, but whoever reads the mailer's
// standard error learns that the message waits and why.
void InformarEncolado(const SucesoCola& suceso) {
  // Kept with no failure (`envio = diferido`) is the normal way: no line.
  if (suceso.Que != SucesoCola::Tipo::Encolado || suceso.Descripcion.isEmpty()) return;
  EscribirLinea(
      stderr, QStringLiteral("cartero: el mensaje queda en la cola de salida (%1); se reintentará")
                  .arg(suceso.Descripcion));
}

Desenlace DesenlaceDeError(const ErrorEjecucion& error) {
  switch (error.Numero()) {
    case kErrorArchivoNoEncontrado:
    case kErrorRutaNoEncontrada:
    case kErrorAccesoRuta:
    case kErrorPermisoDenegado:
    case kErrorNombreArchivo:
      return Desenlace::SinDefinicion;
    default:
      return Desenlace::ErrorNoControlado;
  }
}

// ";", four lowercase ASCII letters, "@". Checked by hand: a regular
// expression costs its compilation at every start for six characters.
bool FormaMarcaValida(const QString& marca) {
  if (marca.size() != 6 || marca.front() != u';' || marca.back() != u'@') return false;
  for (qsizetype i = 1; i < 5; ++i) {
    if (marca[i] < u'a' || marca[i] > u'z') return false;
  }
  return true;
}

}  // namespace

QString LeerMarcaAcceso(const Perfil& perfil) {
  QString marca = qEnvironmentVariable("CARTERO_MARCA");
  QString origen = QStringLiteral("de la variable CARTERO_MARCA");
  if (marca.isEmpty()) {
    marca = perfil.Valor(QStringLiteral("marca")).value_or(QString());
    origen = perfil.Ruta().isEmpty() ? QStringLiteral("del perfil")
                                     : QStringLiteral("del perfil «%1»").arg(perfil.Ruta());
  }
  if (marca.isEmpty()) {
    throw ErrorEjecucion(kErrorConfiguracion,
                         QStringLiteral("No se ha configurado la marca de acceso: falta «marca» en "
                                        "el perfil o la variable CARTERO_MARCA"));
  }
  if (!FormaMarcaValida(marca)) {
    throw ErrorEjecucion(kErrorConfiguracion,
                         QStringLiteral("La marca de acceso %1 no es válida: debe ser «;», "
                                        "cuatro letras minúsculas y «@»")
                             .arg(origen));
  }
  return marca;
}

Codificacion LeerCodificacion(const Perfil& perfil) {
  const QString valor = perfil.Valor(QStringLiteral("codificacion")).value_or(QString());
  if (valor.isEmpty()) return Codificacion::Automatica;
  if (const auto codificacion = AnalizarCodificacion(valor)) return *codificacion;
  const QString nombre = perfil.Ruta().isEmpty() ? QStringLiteral("perfil")
                                                 : QStringLiteral("perfil «%1»").arg(perfil.Ruta());
  throw ErrorEjecucion(kErrorConfiguracion,
                       QStringLiteral("La clave «codificacion» del %1 debe ser «auto», «utf-8» o "
                                      "«windows-1252», no «%2»")
                           .arg(nombre, valor));
}

int Main(const QString& lineaComandos, const QString& marcaAcceso, EntornoInicio& entorno) {
  const QString linea = Recortar(lineaComandos);
  DefinicionMensaje definicion;
  const qsizetype marca = linea.isEmpty() ? 0 : BuscarSinMayusculas(linea, marcaAcceso, 1);
  if (marca == 0) {
    entorno.Operador.Mostrar(kTextoAvisoA, kTituloAvisoA, Avisos::Icono::Critico);
    return CodigoSalida(Desenlace::AccesoIncorrecto);
  }
  definicion =
      LeerDefinicion(entorno.Archivos, linea.left(marca - 1), entorno.CodificacionDefinicion);
  if (definicion.Destinatarios.isEmpty()) {
    entorno.Operador.Mostrar(kTextoAvisoB, kTituloAvisoB, Avisos::Icono::Critico);
    return CodigoSalida(Desenlace::SinDestinatarios);
  }
  const ResultadoEnvio resultado =
      EnviarMensaje(definicion.Destinatarios, definicion.Archivos, definicion.ConCopias,
                    definicion.Asunto, definicion.Mensaje, entorno.Anfitrion, entorno.Operador);
  return CodigoSalida(DesenlaceDeEnvio(resultado));
}

int EjecutarSinManejador(const QString& lineaComandos, const QString& marcaAcceso,
                         EntornoInicio& entorno) {
  try {
    return Main(lineaComandos, marcaAcceso, entorno);
  } catch (const ErrorEjecucion& error) {
    InformarErrorNoControlado(entorno.Operador, error.Numero(), error.Descripcion());
    return CodigoSalida(DesenlaceDeError(error));
  }
}

int EjecutarCartero(int argc, char** argv) {
  // None of these options can be a definition path followed by the marker,
  // so a caller of the mailer never reaches them.
  if (const auto estado = AtenderOpcionGeneral(argc, argv, "cartero", kUsoCartero)) {
    return *estado;
  }
  if ((argc == 2 || argc == 3) && std::strcmp(argv[1], "--comprobar") == 0) {
    SalidaEstandar salida(QStringLiteral("cartero"));
    const int estado =
        ComprobarConfiguracion(argc == 3 ? QString::fromLocal8Bit(argv[2]) : QString(),
                               [&salida](const QString& linea) { salida.Escribir(linea); });
    return salida.Estado(estado);
  }
  ServicioAvisos servicio(argc, argv, "cartero");
  Avisos& avisos = servicio.avisos();

  QStringList argumentos;
  for (int i = 1; i < argc; ++i) argumentos.append(QString::fromLocal8Bit(argv[i]));

  Perfil perfil;
  QString marca;
  Codificacion codificacion = Codificacion::Automatica;
  try {
    perfil = Perfil::CargarDelEntorno();
    marca = LeerMarcaAcceso(perfil);
    codificacion = LeerCodificacion(perfil);
  } catch (const ErrorEjecucion& error) {
    avisos.Mostrar(error.Descripcion(), kTituloAplicacion, Avisos::Icono::Critico);
    return CodigoSalida(Desenlace::ConfiguracionMala);
  }

  DiscoReal disco;
  ArchivosSecuenciales archivos(disco);
  AnfitrionCorreo anfitrion([&perfil] { return CrearVbMail(perfil, InformarEncolado); });
  EntornoInicio entorno{archivos, avisos, anfitrion, codificacion};
  return EjecutarSinManejador(argumentos.join(u' '), marca, entorno);
}
