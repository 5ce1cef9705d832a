#include "startup/cartero.h"

#include <QStringList>
#include <cstdio>
#include <cstring>

#include "common/disco.h"
#include "common/error.h"
#include "common/linea_visible.h"
#include "common/opciones_programa.h"
#include "common/perfil.h"
#include "mail/componente_correo.h"
#include "startup/comprobacion.h"
#include "startup/desenlace.h"
#include "startup/lectura_perfil.h"
#include "startup/sin_manejador.h"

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

namespace {

// The caller does not look at the exit status, but whoever reads the mailer's
// standard error learns that the message waits and why.
void InformarEncolado(const SucesoCola& suceso) {
  // Kept with no failure (`envio = diferido`) is the normal way: no line.
  if (suceso.Que != SucesoCola::Tipo::Encolado || suceso.Descripcion.isEmpty()) return;
  EscribirLinea(
      stderr, QStringLiteral("cartero: el mensaje queda en la cola de salida (%1); se reintentará")
                  .arg(suceso.Descripcion));
}

}  // namespace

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
