#include "cliente/cola/cola.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <ctime>

#include "cliente/cola/archivos_cola.h"
#include "cliente/cola/lectura_sobre.h"
#include "cliente/cola/progreso_destinatarios.h"
#include "cliente/entrega/sumidero_duradero.h"
#include "cliente/fallo_correo.h"
#include "cliente/mensaje/lector_guardado.h"
#include "cliente/mensaje/sumidero.h"
#include "common/disco.h"
#include "common/error.h"

using namespace archivos_cola;

namespace {

// Builds an identifier from the time in UTC and six random characters. With `ahora` 0 it starts
// "19700101-000000-". The random part gives 36^6 (2,176,782,336) endings within one second;
// uniqueness is not promised here, so Guardar tries again when its folder name is taken.
QString NuevoId(std::int64_t ahora) {
  static constexpr char kLetras[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  QString id =
      QDateTime::fromSecsSinceEpoch(ahora, Qt::UTC).toString(QStringLiteral("yyyyMMdd-HHmmss-"));
  for (int i = 0; i < 6; ++i) {
    // `sizeof` counts the closing null, so one is taken off: bounded(36) gives 0 to 35, from 'a'
    // to '9'.
    id.append(QLatin1Char(kLetras[QRandomGenerator::system()->bounded(int(sizeof kLetras - 1))]));
  }
  return id;
}

}  // namespace

bool IdentificadorValido(const QString& id) {
  // Keep this form in step with NuevoId: Listar, Existe and Reclamar pass over a name that does
  // not match, so a message saved under another form would never be found.
  static const QRegularExpression kForma(QStringLiteral("^[0-9]{8}-[0-9]{6}-[a-z0-9]{6}$"));
  return kForma.match(id).hasMatch();
}

ColaSalida::ColaSalida(QString ruta, AvisoCola aviso, SistemaArchivos& sistema)
    : ruta_(QDir::cleanPath(ruta)), aviso_(std::move(aviso)), sistema_(&sistema) {
  fallidos_ = ruta_.left(ruta_.lastIndexOf(u'/') + 1) + QStringLiteral("fallidos");
}

QString ColaSalida::Ruta(Carpeta carpeta) const {
  return carpeta == Carpeta::Cola ? ruta_ : fallidos_;
}

void ColaSalida::Comprobar() const {
  const uid_t usuario = ::geteuid();
  for (const Carpeta carpeta : {Carpeta::Cola, Carpeta::Fallidos}) {
    const QString ruta = Ruta(carpeta);
    const QString que =
        carpeta == Carpeta::Cola ? QStringLiteral("la cola de salida") : QStringLiteral("fallidos");
    struct stat estado {};
    if (::lstat(RutaLocal(ruta).constData(), &estado) != 0) {
      if (errno == ENOENT) continue;
      throw FalloCorreo(CausaFallo::Configuracion,
                        QStringLiteral("No se pueden comprobar los permisos de la carpeta de %1 "
                                       "«%2»: %3")
                            .arg(que, ruta, RazonSistema(errno)));
    }
    // Anything else but a folder or a link fails when it is used, with its
    // own reason.
    if (!S_ISDIR(estado.st_mode) && !S_ISLNK(estado.st_mode)) continue;
    if (ProblemaCarpetaCola(que, ruta, estado.st_uid, estado.st_mode, usuario, {}).isEmpty()) {
      continue;
    }
    // The user's name only for the remedy: the password database is not
    // read on every run.
    QString nombreUsuario = QString::number(usuario);
    if (const passwd* entrada = ::getpwuid(usuario); entrada != nullptr) {
      nombreUsuario = QString::fromLocal8Bit(entrada->pw_name);
    }
    throw FalloCorreo(
        CausaFallo::Configuracion,
        ProblemaCarpetaCola(que, ruta, estado.st_uid, estado.st_mode, usuario, nombreUsuario));
  }
}

QString ColaSalida::Guardar(Carpeta carpeta, const MensajeCompuesto& mensaje, const QString& fallo,
                            std::int64_t ahora, const QStringList& entregados) const {
  SobreGuardado sobre;
  sobre.Remitente = mensaje.Remitente;
  sobre.Destinatarios = mensaje.Destinatarios;
  sobre.Encolado = ahora;
  if (!fallo.isEmpty()) sobre.Intentos.push_back({ahora, fallo});
  // What the queue would never send is not taken: the caller hears of it
  // now, not the operator from fallidos later.
  if (const QString problema = ProblemaSobre(sobre); !problema.isEmpty()) {
    throw FalloCorreo(CausaFallo::Cola, problema, ClaseFallo::Permanente);
  }
  const QString ruta = Ruta(carpeta);
  QString id;
  // Held while writing, so that Limpiar leaves a live writer alone.
  const Descriptor cerrojo = CrearCarpetaNueva(ruta, ahora, id);
  const QByteArray base = RutaLocal(ruta) + '/';
  QByteArray temporal = base + kNuevo + id.toLatin1();
  try {
    EscribirArchivos(ruta, temporal, mensaje, sobre, entregados);
    // A folder whose new entry cannot be made durable is renamed back: the
    // save has not succeeded, and the caller who hears of it is the only
    // one to act.
    const ResultadoGuardado publicado =
        PublicarDuradero(*sistema_, temporal, base + id.toLatin1(), Publicacion::Mover);
    if (!publicado.Bien()) throw ErrorPaso(publicado, ruta);
  } catch (...) {
    RemoverCarpeta(*sistema_, temporal);
    throw;
  }
  AvisarGuardado(carpeta, id, mensaje, fallo);
  return id;
}

Descriptor ColaSalida::CrearCarpetaNueva(const QString& ruta, std::int64_t ahora,
                                         QString& id) const {
  const QByteArray base = RutaLocal(ruta);
  if (const int error = CrearDirectorios(base); error != 0) {
    throw ErrorCola(QStringLiteral("crear"), ruta, error);
  }
  QByteArray creando;
  for (int intento = 0; intento < 100 && creando.isEmpty(); ++intento) {
    id = NuevoId(ahora);
    const QByteArray nombre = base + '/' + kCreando + id.toLatin1();
    if (const int error = sistema_->CrearCarpeta(nombre, 0700); error == 0) {
      creando = nombre;
    } else if (error != EEXIST) {
      throw ErrorCola(QStringLiteral("escribir en"), ruta, error);
    }
  }
  if (creando.isEmpty()) throw ErrorCola(QStringLiteral("escribir en"), ruta, EEXIST);
  // Locked before it takes the ".nuevo-" name, which Limpiar removes when
  // nobody holds it.
  Descriptor nuevo;
  int error = sistema_->Abrir(creando, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0, nuevo);
  if (error == 0) error = sistema_->Bloquear(nuevo.fd(), true);
  if (error == 0) error = sistema_->Renombrar(creando, base + '/' + kNuevo + id.toLatin1());
  if (error != 0) {
    sistema_->BorrarCarpeta(creando);
    throw ErrorCola(QStringLiteral("escribir en"), ruta, error);
  }
  return nuevo;
}

void ColaSalida::EscribirArchivos(const QString& ruta, const QByteArray& carpeta,
                                  const MensajeCompuesto& mensaje, const SobreGuardado& sobre,
                                  const QStringList& entregados) const {
  Descriptor bytes, envoltorio, progreso;
  ResultadoGuardado resultado = CrearYEscribir(
      *sistema_, carpeta + '/' + kMensaje, 0600,
      [&](EscritorDuradero& escritor) {
        SumideroDuradero destino(escritor);
        CopiarMensaje(*mensaje.Abrir(FinLinea::Lf, false), destino);
      },
      bytes);
  const QByteArray texto = EscribirSobre(sobre);
  if (resultado.Bien()) {
    resultado = CrearYEscribir(
        *sistema_, carpeta + '/' + kSobre, 0600,
        [&](EscritorDuradero& escritor) { escritor.Escribir(texto.constData(), texto.size()); },
        envoltorio);
  }
  if (resultado.Bien() && !entregados.isEmpty()) {
    const QByteArray marcas = EscribirEntregados(entregados);
    resultado = CrearYEscribir(
        *sistema_, carpeta + '/' + kArchivoEntregados, 0600,
        [&](EscritorDuradero& escritor) { escritor.Escribir(marcas.constData(), marcas.size()); },
        progreso);
  }
  // The files are all written before any is flushed, so that a journaling
  // file system can make them durable in one commit rather than several.
  if (resultado.Bien()) resultado = SincronizarYCerrar(*sistema_, bytes);
  if (resultado.Bien()) resultado = SincronizarYCerrar(*sistema_, envoltorio);
  if (resultado.Bien() && progreso.Valido()) resultado = SincronizarYCerrar(*sistema_, progreso);
  if (resultado.Bien()) {
    if (const int error = sistema_->SincronizarCarpeta(carpeta); error != 0) {
      resultado = {error, PasoGuardado::SincronizarArchivo};
    }
  }
  if (!resultado.Bien()) throw ErrorPaso(resultado, ruta);
}

void ColaSalida::AvisarGuardado(Carpeta carpeta, const QString& id, const MensajeCompuesto& mensaje,
                                const QString& fallo) const {
  if (!aviso_) return;
  SucesoCola suceso{
      carpeta == Carpeta::Cola ? SucesoCola::Tipo::Encolado : SucesoCola::Tipo::Fallido,
      id,
      {},
      mensaje.Remitente,
      mensaje.Destinatarios,
      fallo,
      {}};
  Descriptor guardado(::open(RutaLocal(Ruta(carpeta) + u'/' + id).constData(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (guardado.Valido()) suceso.MessageId = MessageIdGuardado(guardado.fd());
  aviso_(suceso);
}

std::vector<ColaSalida::Entrada> ColaSalida::Listar(Carpeta carpeta) const {
  const QString ruta = Ruta(carpeta);
  Descriptor padre = AbrirDirectorio(RutaLocal(ruta));
  if (!padre.Valido()) {
    if (errno == ENOENT) return {};
    throw ErrorCola(QStringLiteral("leer"), ruta, errno);
  }
  int error = 0;
  std::vector<QByteArray> nombres = Nombres(padre.fd(), error);
  if (error != 0) throw ErrorCola(QStringLiteral("leer"), ruta, error);
  std::vector<Entrada> entradas;
  for (const QByteArray& nombre : nombres) {
    const QString id = QString::fromLatin1(nombre);
    if (!IdentificadorValido(id)) continue;
    // Looked at before it is opened: a folder another user closed to us
    // would otherwise vanish from the listing, and one left open would pass
    // for ours.
    struct stat estado {};
    if (::fstatat(padre.fd(), nombre.constData(), &estado, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(estado.st_mode) && estado.st_uid != ::geteuid()) {
      Entrada ajena;
      ajena.Id = id;
      ajena.DuenoAjeno = estado.st_uid;
      entradas.push_back(std::move(ajena));
      continue;
    }
    Descriptor mensaje(
        ::openat(padre.fd(), nombre.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    // Delivered or moved since the folder was read.
    if (!mensaje.Valido()) continue;
    const auto texto = LeerPequeno(mensaje.fd(), kSobre);
    struct stat marca {};
    Entrada entrada;
    entrada.Id = id;
    if (texto) entrada.Sobre = LeerSobre(*texto);
    entrada.Entregados = EntregadosEn(mensaje.fd()).size();
    entrada.Entregado = ::fstatat(mensaje.fd(), kEntregado, &marca, AT_SYMLINK_NOFOLLOW) == 0;
    entradas.push_back(std::move(entrada));
  }
  std::sort(entradas.begin(), entradas.end(), [](const Entrada& a, const Entrada& b) {
    const std::int64_t encoladoA = a.Sobre ? a.Sobre->Encolado : -1;
    const std::int64_t encoladoB = b.Sobre ? b.Sobre->Encolado : -1;
    return encoladoA != encoladoB ? encoladoA < encoladoB : a.Id < b.Id;
  });
  return entradas;
}

bool ColaSalida::Existe(Carpeta carpeta, const QString& id) const {
  if (!IdentificadorValido(id)) return false;
  struct stat estado {};
  return ::lstat(RutaLocal(Ruta(carpeta) + u'/' + id).constData(), &estado) == 0 &&
         S_ISDIR(estado.st_mode);
}

std::optional<uid_t> ColaSalida::DuenoAjeno(Carpeta carpeta, const QString& id) const {
  if (!IdentificadorValido(id)) return std::nullopt;
  struct stat estado {};
  if (::lstat(RutaLocal(Ruta(carpeta) + u'/' + id).constData(), &estado) == 0 &&
      S_ISDIR(estado.st_mode) && estado.st_uid != ::geteuid()) {
    return estado.st_uid;
  }
  return std::nullopt;
}

std::optional<ColaSalida::Reclamo> ColaSalida::Reclamar(Carpeta carpeta, const QString& id) const {
  if (!IdentificadorValido(id)) return std::nullopt;
  const QByteArray ruta = RutaLocal(Ruta(carpeta) + u'/' + id);
  Descriptor directorio = AbrirDirectorio(ruta);
  if (!directorio.Valido()) return std::nullopt;
  // LOCK_NB makes a message held elsewhere answer "nothing" at once instead of waiting for its
  // holder.
  if (::flock(directorio.fd(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  // Another process may have delivered or moved it between the open and the
  // lock: the claim holds only if the name still leads to this folder.
  struct stat abierto {
  }, nombrado{};
  // Device and inode together identify a folder. If the name is gone or leads to another one, the
  // lock just taken is on something that is no longer this message.
  if (::fstat(directorio.fd(), &abierto) != 0 || ::lstat(ruta.constData(), &nombrado) != 0 ||
      abierto.st_dev != nombrado.st_dev || abierto.st_ino != nombrado.st_ino) {
    return std::nullopt;
  }
  // The descriptor carries the lock, so the claim lasts as long as the Reclamo that now owns it.
  // The Reclamo also keeps a pointer to this ColaSalida, which must outlive it and stay at the
  // same address.
  return Reclamo(this, carpeta, id, std::move(directorio));
}

void ColaSalida::Limpiar(std::int64_t ahora) const {
  for (const Carpeta carpeta : {Carpeta::Cola, Carpeta::Fallidos}) {
    Descriptor padre = AbrirDirectorio(RutaLocal(Ruta(carpeta)));
    if (!padre.Valido()) continue;
    int error = 0;
    for (const QByteArray& nombre : Nombres(padre.fd(), error)) {
      if (nombre.startsWith(kCreando)) {
        struct stat estado {};
        if (::fstatat(padre.fd(), nombre.constData(), &estado, AT_SYMLINK_NOFOLLOW) != 0 ||
            ahora - estado.st_mtime < kEdadCreandoAbandonado) {
          continue;
        }
      } else if (!nombre.startsWith(kNuevo) && !nombre.startsWith(kBorrado)) {
        continue;
      }
      Descriptor resto(::openat(padre.fd(), nombre.constData(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
      // A writer or remover still at work holds the lock.
      if (!resto.Valido() || ::flock(resto.fd(), LOCK_EX | LOCK_NB) != 0) continue;
      RemoverCarpeta(*sistema_, RutaLocal(Ruta(carpeta)) + '/' + nombre);
    }
  }
}

ColaSalida::Reclamo::Reclamo(const ColaSalida* cola, Carpeta carpeta, QString id,
                             Descriptor directorio)
    : cola_(cola), carpeta_(carpeta), id_(std::move(id)), directorio_(std::move(directorio)) {
  // A new envelope that a killed run left half-written; this claim is the
  // only writer now.
  ::unlinkat(directorio_.fd(), kSobreNuevo, 0);
  ::unlinkat(directorio_.fd(), kEntregadoNuevo, 0);
  if (const auto respuesta = LeerPequeno(directorio_.fd(), kEntregado)) {
    entregaAnotada_ = true;
    respuestaEntrega_ = QString::fromUtf8(respuesta->trimmed());
  }
  QString ilegible = QStringLiteral("El sobre del mensaje no se puede leer");
  if (const auto texto = LeerPequeno(directorio_.fd(), kSobre)) {
    LecturaSobre lectura = LeerSobreDescrito(*texto);
    sobre_ = std::move(lectura.Sobre);
    ilegible += QStringLiteral(": ") + lectura.Problema;
  }
  problema_ = ProblemaPropiedadMensaje(directorio_.fd());
  if (problema_.isEmpty() && !sobre_) {
    problema_ = ilegible;
  }
  if (problema_.isEmpty()) problema_ = ProblemaSobre(*sobre_);
}
