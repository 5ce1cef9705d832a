#include "cola/orden_cola.h"

#include <QDateTime>
#include <cstdio>
#include <memory>
#include <optional>

#include "cliente/cola/politica.h"
#include "cliente/cola/registro_cola.h"
#include "cliente/configuracion/configuracion_correo.h"
#include "cliente/entrega/transporte.h"
#include "cliente/fallo_correo.h"
#include "cliente/registro/registro_envios.h"
#include "common/error.h"
#include "common/opciones_programa.h"

namespace {

const QString kUso = QStringLiteral(
    "Uso: cartero-cola listar | fallidos | enviar [--vencidos] | reintentar ID|todos | borrar ID");

const QString kAyuda =
    kUso + QStringLiteral(
               "\n"
               "     cartero-cola --help | --version\n"
               "Muestra, entrega, devuelve a la cola o borra los mensajes que cartero guardó en\n"
               "su cola de salida y en fallidos/. Más información: man cartero-cola");

QString Cuenta(std::size_t n, const QString& donde) {
  return QStringLiteral("%1 %2 %3").arg(n).arg(n == 1 ? "mensaje" : "mensajes", donde);
}

// One line per message: identifier, age, sender, recipients, attempts and
// the last failure.
int Listar(const ColaSalida& cola, ColaSalida::Carpeta carpeta, EntornoOrdenCola& entorno) {
  const std::vector<ColaSalida::Entrada> entradas = cola.Listar(carpeta);
  const std::int64_t ahora = entorno.Ahora();
  for (const ColaSalida::Entrada& e : entradas) {
    if (!e.Sobre) {
      entorno.Salida(e.Id + QStringLiteral("  ?  (el sobre del mensaje no se puede leer)"));
      continue;
    }
    const SobreGuardado& s = *e.Sobre;
    const qsizetype intentos = static_cast<qsizetype>(s.Intentos.size());
    entorno.Salida(QStringLiteral("%1  %2  %3 -> %4  %5 %6  %7")
                       .arg(e.Id, TextoAntiguedad(ahora - s.Encolado), s.Remitente,
                            s.Destinatarios.join(QStringLiteral(", ")))
                       .arg(intentos)
                       .arg(intentos == 1 ? "intento" : "intentos",
                            s.Intentos.empty() ? QString() : s.Intentos.back().Fallo));
  }
  entorno.Salida(Cuenta(entradas.size(), carpeta == ColaSalida::Carpeta::Cola
                                             ? QStringLiteral("en la cola")
                                             : QStringLiteral("en fallidos")));
  return kSalidaBien;
}

// Tries the queued messages over one session of the profile's transport.
int Enviar(const ColaSalida& cola, const ConfiguracionCorreo& configuracion, bool soloVencidos,
           EntornoOrdenCola& entorno) {
  cola.Limpiar();
  std::unique_ptr<Transporte> transporte;
  // Once the server cannot be reached (or refuses the sign-on), every other
  // message of this run fails the same way without trying again.
  std::optional<FalloCorreo> falloComun;
  int movidos = 0;
  for (const ColaSalida::Entrada& entrada : cola.Listar(ColaSalida::Carpeta::Cola)) {
    // Another process holds it, or has delivered it since the listing.
    auto reclamo = cola.Reclamar(ColaSalida::Carpeta::Cola, entrada.Id);
    if (!reclamo) continue;
    const std::int64_t ahora = entorno.Ahora();
    if (!reclamo->Sobre()) {
      const QString motivo = QStringLiteral("El sobre del mensaje no se puede leer");
      reclamo->PasarAFallidos(motivo, ahora, false);
      entorno.Salida(QStringLiteral("%1: pasa a fallidos: %2").arg(entrada.Id, motivo));
      ++movidos;
      continue;
    }
    const SobreGuardado& sobre = *reclamo->Sobre();
    const bool caducado = ahora - sobre.Encolado > configuracion.Caducidad;
    if (soloVencidos && !caducado && ProximoIntento(sobre) > ahora) continue;

    std::optional<FalloCorreo> fallo = falloComun;
    if (!fallo) {
      bool conSesion = transporte != nullptr;
      try {
        if (!transporte) {
          auto nuevo = CrearTransporte(configuracion);
          nuevo->IniciarSesion();
          transporte = std::move(nuevo);
          conSesion = true;
        }
        transporte->Entregar(reclamo->Mensaje());
      } catch (const FalloCorreo& error) {
        fallo = error;
        if (!conSesion || error.Causa() == CausaFallo::Conexion) falloComun = error;
      }
    }
    if (!fallo) {
      reclamo->Entregado();
      entorno.Salida(QStringLiteral("%1: entregado").arg(entrada.Id));
    } else if (DecidirDestino(*fallo, caducado) == DestinoTrasFallo::Cola) {
      reclamo->AnotarFallo(fallo->Descripcion(), ahora);
      entorno.Salida(
          QStringLiteral("%1: sigue en la cola: %2").arg(entrada.Id, fallo->Descripcion()));
    } else if (fallo->Clase() == ClaseFallo::Permanente) {
      reclamo->PasarAFallidos(fallo->Descripcion(), ahora, false);
      entorno.Salida(
          QStringLiteral("%1: pasa a fallidos: %2").arg(entrada.Id, fallo->Descripcion()));
      ++movidos;
    } else {
      const QString motivo =
          QStringLiteral("Caducado: lleva en la cola más de %1 (último fallo: %2)")
              .arg(TextoAntiguedad(configuracion.Caducidad), fallo->Descripcion());
      reclamo->PasarAFallidos(motivo, ahora, true);
      entorno.Salida(QStringLiteral("%1: pasa a fallidos: %2").arg(entrada.Id, motivo));
      ++movidos;
    }
  }
  if (transporte) transporte->CerrarSesion();
  if (movidos > 0) return kSalidaNoDisponible;
  return cola.Listar(ColaSalida::Carpeta::Cola).empty() ? kSalidaBien : kSalidaTemporal;
}

// Claims `id` of `carpeta`, or says on Error why it cannot be had and sets
// `estado`.
std::optional<ColaSalida::Reclamo> ReclamarUno(const ColaSalida& cola, ColaSalida::Carpeta carpeta,
                                               const QString& id, EntornoOrdenCola& entorno,
                                               int& estado) {
  auto reclamo = cola.Reclamar(carpeta, id);
  if (reclamo) return reclamo;
  if (cola.Existe(carpeta, id)) {
    entorno.Error(QStringLiteral("cartero-cola: otro proceso está usando el mensaje «%1»; "
                                 "inténtelo de nuevo en un momento")
                      .arg(id));
    estado = kSalidaTemporal;
  } else {
    entorno.Error(QStringLiteral("cartero-cola: no hay ningún mensaje «%1» %2")
                      .arg(id, carpeta == ColaSalida::Carpeta::Cola
                                   ? QStringLiteral("en la cola")
                                   : QStringLiteral("en fallidos")));
    estado = kSalidaSinEntrada;
  }
  return std::nullopt;
}

int Reintentar(const ColaSalida& cola, const QString& cual, EntornoOrdenCola& entorno) {
  QStringList ids;
  if (cual == u"todos") {
    for (const ColaSalida::Entrada& e : cola.Listar(ColaSalida::Carpeta::Fallidos)) ids << e.Id;
  } else {
    ids << cual;
  }
  int estado = kSalidaBien;
  std::size_t devueltos = 0;
  for (const QString& id : ids) {
    auto reclamo = ReclamarUno(cola, ColaSalida::Carpeta::Fallidos, id, entorno, estado);
    if (!reclamo) continue;
    reclamo->Devolver(entorno.Ahora());
    ++devueltos;
  }
  entorno.Salida(devueltos == 1 ? QStringLiteral("1 mensaje devuelto a la cola")
                                : QStringLiteral("%1 mensajes devueltos a la cola").arg(devueltos));
  return estado;
}

int Borrar(const ColaSalida& cola, const QString& id, EntornoOrdenCola& entorno) {
  const bool enCola = cola.Existe(ColaSalida::Carpeta::Cola, id);
  if (!enCola && !cola.Existe(ColaSalida::Carpeta::Fallidos, id)) {
    entorno.Error(
        QStringLiteral("cartero-cola: no hay ningún mensaje «%1» en la cola ni en fallidos")
            .arg(id));
    return kSalidaSinEntrada;
  }
  int estado = kSalidaBien;
  auto reclamo =
      ReclamarUno(cola, enCola ? ColaSalida::Carpeta::Cola : ColaSalida::Carpeta::Fallidos, id,
                  entorno, estado);
  if (!reclamo) return estado;
  reclamo->Borrar();
  entorno.Salida(QStringLiteral("%1: borrado").arg(id));
  return kSalidaBien;
}

void Escribir(std::FILE* destino, const QString& linea) {
  const QByteArray bytes = (linea + u'\n').toLocal8Bit();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), destino);
  std::fflush(destino);
}

}  // namespace

QString TextoAntiguedad(std::int64_t segundos) {
  if (segundos < 0) segundos = 0;
  if (segundos < 60) return QStringLiteral("%1s").arg(segundos);
  if (segundos < 3600) return QStringLiteral("%1m").arg(segundos / 60);
  if (segundos < 86400) return QStringLiteral("%1h").arg(segundos / 3600);
  return QStringLiteral("%1d").arg(segundos / 86400);
}

int EjecutarOrdenCola(const QStringList& argumentos, EntornoOrdenCola& entorno) {
  const QString orden = argumentos.value(0);
  const bool sinArgumento =
      argumentos.size() == 1 && (orden == u"listar" || orden == u"fallidos" || orden == u"enviar");
  const bool vencidos =
      argumentos.size() == 2 && orden == u"enviar" && argumentos[1] == u"--vencidos";
  const bool conId = argumentos.size() == 2 && (orden == u"reintentar" || orden == u"borrar");
  if (!sinArgumento && !vencidos && !conId) {
    entorno.Error(kUso);
    return kSalidaUso;
  }

  ConfiguracionCorreo configuracion;
  try {
    configuracion = LeerConfiguracion(entorno.PerfilActivo);
  } catch (const FalloCorreo& error) {
    entorno.Error(QStringLiteral("cartero-cola: ") + error.Descripcion());
    return kSalidaConfiguracion;
  }
  if (configuracion.Cola.isEmpty()) {
    entorno.Error(
        QStringLiteral("cartero-cola: la cola de salida está desactivada en el perfil "
                       "(«cola = no»)"));
    return kSalidaConfiguracion;
  }
  const ColaSalida cola(configuracion.Cola, entorno.Aviso);
  try {
    if (orden == u"listar") return Listar(cola, ColaSalida::Carpeta::Cola, entorno);
    if (orden == u"fallidos") return Listar(cola, ColaSalida::Carpeta::Fallidos, entorno);
    if (orden == u"enviar") return Enviar(cola, configuracion, vencidos, entorno);
    if (orden == u"reintentar") return Reintentar(cola, argumentos[1], entorno);
    return Borrar(cola, argumentos[1], entorno);
  } catch (const FalloCorreo& error) {
    entorno.Error(QStringLiteral("cartero-cola: ") + error.Descripcion());
    return kSalidaEntradaSalida;
  } catch (const ErrorEjecucion& error) {
    entorno.Error(QStringLiteral("cartero-cola: ") + error.Descripcion());
    return kSalidaEntradaSalida;
  }
}

int EjecutarCarteroCola(int argc, char** argv) {
  // Before the profile, which these options must not need.
  if (const auto estado = AtenderOpcionGeneral(argc, argv, "cartero-cola", kAyuda)) {
    return *estado;
  }
  QStringList argumentos;
  for (int i = 1; i < argc; ++i) argumentos.append(QString::fromLocal8Bit(argv[i]));
  Perfil perfil;
  try {
    perfil = Perfil::CargarDelEntorno();
  } catch (const ErrorEjecucion& error) {
    Escribir(stderr, QStringLiteral("cartero-cola: ") + error.Descripcion());
    return kSalidaConfiguracion;
  }
  EntornoOrdenCola entorno{
      perfil,
      [] { return QDateTime::currentSecsSinceEpoch(); },
      [](const QString& linea) { Escribir(stdout, linea); },
      [](const QString& linea) { Escribir(stderr, linea); },
      {},
  };
  // A malformed value is refused when the command reads the profile.
  if (perfil.Valor(QStringLiteral("registro")).value_or(QString()).trimmed().toLower() ==
      u"syslog") {
    entorno.Aviso = AnotarSucesoCola;
  }
  return EjecutarOrdenCola(argumentos, entorno);
}
