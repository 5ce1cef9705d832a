#include "cola/orden_cola.h"

#include <QDateTime>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>

#include "cliente/cola/registro_cola.h"
#include "cliente/configuracion/configuracion_correo.h"
#include "cliente/entrega/transporte.h"
#include "cliente/fallo_correo.h"
#include "cliente/registro/registro_envios.h"
#include "cola/vaciado.h"
#include "common/error.h"
#include "common/linea_visible.h"
#include "common/opciones_programa.h"

namespace {

const QString kUso = QStringLiteral(
    "Uso: cartero-cola listar | fallidos | enviar [--vencidos] | reintentar ID|todos | borrar ID");

// Built from kUso, so it must stay below it: constants of one source file are initialised in the
// order they are defined.
const QString kAyuda =
    kUso + QStringLiteral(
               "\n"
               "     cartero-cola --help | --version\n"
               "Muestra, entrega, devuelve a la cola o borra los mensajes que cartero guardó en\n"
               "su cola de salida y en fallidos/. Más información: man cartero-cola");

// How `listar` shows a message whose delivery is marked.
const QString kYaEntregado = QStringLiteral("entregado; se quitará en el próximo envío");

// With n = 3 and "en la cola" this gives "3 mensajes en la cola".
QString Cuenta(std::size_t n, const QString& donde) {
  return Mensajes(static_cast<qsizetype>(n)) + u' ' + donde;
}

// One line per message: identifier, age, sender, recipients, attempts and
// the last failure.
int Listar(const ColaSalida& cola, ColaSalida::Carpeta carpeta, EntornoOrdenCola& entorno) {
  const std::vector<ColaSalida::Entrada> entradas = cola.Listar(carpeta);
  const std::int64_t ahora = entorno.Ahora();
  for (const ColaSalida::Entrada& e : entradas) {
    if (e.DuenoAjeno) {
      entorno.Salida(QStringLiteral("%1  ?  (carpeta de otro usuario (uid %2): no se envía nunca)")
                         .arg(e.Id)
                         .arg(*e.DuenoAjeno));
      continue;
    }
    if (!e.Sobre) {
      entorno.Salida(e.Id + (e.Entregado ? QStringLiteral("  ?  ") + kYaEntregado
                                         : QStringLiteral("  ?  (el sobre del mensaje no se "
                                                          "puede leer)")));
      continue;
    }
    const SobreGuardado& s = *e.Sobre;
    // Delivered by a run that could not remove it: nothing is pending, so
    // neither its attempts nor its last failure are shown.
    if (e.Entregado) {
      entorno.Salida(QStringLiteral("%1  %2  %3 -> %4  %5")
                         .arg(e.Id, TextoAntiguedad(ahora - s.Encolado), s.Remitente,
                              s.Destinatarios.join(QStringLiteral(", ")), kYaEntregado));
      continue;
    }
    const qsizetype intentos = static_cast<qsizetype>(s.Intentos.size());
    // A list that went out in part says how far it got.
    const QString progreso = e.Entregados == 0 ? QString()
                                               : QStringLiteral(" (ya lo tienen %1 de %2)")
                                                     .arg(e.Entregados)
                                                     .arg(s.Destinatarios.size());
    entorno.Salida(QStringLiteral("%1  %2  %3 -> %4%5  %6 %7  %8")
                       .arg(e.Id, TextoAntiguedad(ahora - s.Encolado), s.Remitente,
                            s.Destinatarios.join(QStringLiteral(", ")), progreso)
                       .arg(intentos)
                       .arg(intentos == 1 ? "intento" : "intentos",
                            s.Intentos.empty() ? QString() : s.Intentos.back().Fallo));
  }
  entorno.Salida(Cuenta(entradas.size(), carpeta == ColaSalida::Carpeta::Cola
                                             ? QStringLiteral("en la cola")
                                             : QStringLiteral("en fallidos")));
  return kSalidaBien;
}

// Claims `id` of `carpeta`, or says on Error why it cannot be had and sets
// `estado`.
// Says on Error that message `id` of `carpeta` is a folder another user put
// there, which this command never touches; false when it is not.
bool AjenoRechazado(const ColaSalida& cola, ColaSalida::Carpeta carpeta, const QString& id,
                    EntornoOrdenCola& entorno) {
  const std::optional<uid_t> dueno = cola.DuenoAjeno(carpeta, id);
  if (!dueno) return false;
  entorno.Error(QStringLiteral("cartero-cola: «%1» es una carpeta de otro usuario (uid %2): no se "
                               "toca; que la retire quien administra la máquina")
                    .arg(id)
                    .arg(*dueno));
  return true;
}

std::optional<ColaSalida::Reclamo> ReclamarUno(const ColaSalida& cola, ColaSalida::Carpeta carpeta,
                                               const QString& id, EntornoOrdenCola& entorno,
                                               int& estado) {
  auto reclamo = cola.Reclamar(carpeta, id);
  if (reclamo) return reclamo;
  if (cola.Existe(carpeta, id)) {
    entorno.Error(QStringLiteral("cartero-cola: otro proceso está usando el mensaje «%1»; "
                                 "inténtelo de nuevo en un momento")
                      .arg(id));
    estado = SalidaDeFallo(TipoFallo::Temporal);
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
  const bool todos = cual == u"todos";
  QStringList ids;
  if (todos) {
    for (const ColaSalida::Entrada& e : cola.Listar(ColaSalida::Carpeta::Fallidos)) ids << e.Id;
  } else {
    ids << cual;
  }
  int estado = kSalidaBien;
  std::size_t devueltos = 0;
  for (const QString& id : ids) {
    // Like `enviar`, `todos` names a planted folder and goes on: it would
    // otherwise fail every run until someone removes it.
    if (todos) {
      if (const auto dueno = cola.DuenoAjeno(ColaSalida::Carpeta::Fallidos, id)) {
        entorno.Salida(
            QStringLiteral("%1: carpeta de otro usuario (uid %2): no se toca").arg(id).arg(*dueno));
        continue;
      }
    } else if (AjenoRechazado(cola, ColaSalida::Carpeta::Fallidos, id, entorno)) {
      return kSalidaPermiso;
    }
    auto reclamo = cola.Reclamar(ColaSalida::Carpeta::Fallidos, id);
    // Another run (a `reintentar` at the same time) may have got there
    // first: what was asked is then done, or being done.
    const bool yaEnCola = !reclamo && cola.Existe(ColaSalida::Carpeta::Cola, id);
    if (!reclamo && !yaEnCola && !todos) {
      reclamo = ReclamarUno(cola, ColaSalida::Carpeta::Fallidos, id, entorno, estado);
    }
    if (!reclamo) {
      if (yaEnCola) {
        entorno.Salida(QStringLiteral("%1: ya está en la cola").arg(id));
      } else if (todos && cola.Existe(ColaSalida::Carpeta::Fallidos, id)) {
        entorno.Salida(QStringLiteral("%1: otro proceso lo está usando").arg(id));
      }
      continue;
    }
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
  const ColaSalida::Carpeta carpeta =
      enCola ? ColaSalida::Carpeta::Cola : ColaSalida::Carpeta::Fallidos;
  if (AjenoRechazado(cola, carpeta, id, entorno)) return kSalidaPermiso;
  int estado = kSalidaBien;
  auto reclamo = ReclamarUno(cola, carpeta, id, entorno, estado);
  if (!reclamo) return estado;
  reclamo->Borrar();
  entorno.Salida(QStringLiteral("%1: borrado").arg(id));
  return kSalidaBien;
}

}  // namespace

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
    return SalidaDeFallo(error.Tipo());
  }
  if (configuracion.Cola.isEmpty()) {
    entorno.Error(
        QStringLiteral("cartero-cola: la cola de salida está desactivada en el perfil "
                       "(«cola = no»)"));
    return SalidaDeFallo(TipoFallo::Configuracion);
  }
  const ColaSalida cola(configuracion.Cola, entorno.Aviso,
                        entorno.Sistema != nullptr ? *entorno.Sistema : SistemaArchivosReal());
  try {
    cola.Comprobar();
  } catch (const FalloCorreo& error) {
    entorno.Error(QStringLiteral("cartero-cola: ") + error.Descripcion());
    return SalidaDeFallo(error.Tipo());
  }
  try {
    if (orden == u"listar") return Listar(cola, ColaSalida::Carpeta::Cola, entorno);
    if (orden == u"fallidos") return Listar(cola, ColaSalida::Carpeta::Fallidos, entorno);
    if (orden == u"enviar") return VaciarCola(cola, configuracion, vencidos, entorno);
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
  // Each line reaches a pipe or the journal as it is written, whatever stops
  // the run.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  QStringList argumentos;
  for (int i = 1; i < argc; ++i) argumentos.append(QString::fromLocal8Bit(argv[i]));
  // While the queue is sent, SIGTERM (a stopping service), SIGINT and SIGHUP
  // are held back and looked for between messages: the message in hand
  // finishes its transaction and its outcome is written, so that a stop
  // neither sends it twice nor loses what was done.
  sigset_t parada;
  sigemptyset(&parada);
  if (argumentos.value(0) == u"enviar") {
    for (const int senal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&parada, senal);
    ::sigprocmask(SIG_BLOCK, &parada, nullptr);
  }
  Perfil perfil;
  try {
    perfil = Perfil::CargarDelEntorno();
  } catch (const ErrorEjecucion& error) {
    EscribirLinea(stderr, QStringLiteral("cartero-cola: ") + error.Descripcion());
    return SalidaDeFallo(TipoFallo::Configuracion);
  }
  SalidaEstandar salida(QStringLiteral("cartero-cola"));
  EntornoOrdenCola entorno{
      perfil,
      [] { return QDateTime::currentSecsSinceEpoch(); },
      [&salida](const QString& linea) { salida.Escribir(linea); },
      [](const QString& linea) { EscribirLinea(stderr, linea); },
      {},
      [&parada] {
        const timespec ahora{};
        const int senal = ::sigtimedwait(&parada, nullptr, &ahora);
        return senal > 0 ? senal : 0;
      },
  };
  // A malformed value is refused when the command reads the profile.
  if (perfil.Valor(QStringLiteral("registro")).value_or(QString()).trimmed().toLower() ==
      u"syslog") {
    entorno.Aviso = AnotarSucesoCola;
    if (!RegistroSistemaAlcanzable())
      entorno.Error(AvisoSinRegistro(QStringLiteral("cartero-cola")));
  }
  return salida.Estado(EjecutarOrdenCola(argumentos, entorno));
}
