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

#include "cliente/fallo_correo.h"
#include "cliente/mensaje/lector_guardado.h"
#include "cliente/mensaje/sumidero.h"
#include "common/disco.h"
#include "common/error.h"

namespace {

constexpr char kMensaje[] = "mensaje";
constexpr char kSobre[] = "sobre";
constexpr char kSobreNuevo[] = "sobre.nuevo";
// Names of folders that are not messages (yet, or any more). A new message
// is made as ".creando-" and renamed ".nuevo-" once it is locked, so that
// Limpiar, which removes what nobody holds locked, never takes a folder in the
// instant between its creation and its lock.
constexpr char kCreando[] = ".creando-";
constexpr char kNuevo[] = ".nuevo-";
constexpr char kBorrado[] = ".borrado-";
// A ".creando-" folder this old was left by a killed process: a live one
// renames it within microseconds.
constexpr std::int64_t kEdadCreandoAbandonado = 3600;
// The headers searched for the Message-ID of a kept message, for the log.
constexpr qsizetype kCabecerasLeidas = 64 * 1024;

FalloCorreo ErrorCola(const QString& que, const QString& ruta, int error) {
  // A full disk may be freed; anything else needs the operator.
  const ClaseFallo clase =
      error == ENOSPC || error == EDQUOT ? ClaseFallo::Temporal : ClaseFallo::Permanente;
  return FalloCorreo(CausaFallo::Cola,
                     QStringLiteral("No se puede %1 la cola de salida «%2»: %3")
                         .arg(que, ruta, RazonSistema(error)),
                     clase);
}

Descriptor AbrirDirectorio(const QByteArray& ruta) {
  return Descriptor(::open(ruta.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
}

// The names in the directory open as `fd`, "." and ".." left out.
std::vector<QByteArray> Nombres(int fd, int& error) {
  std::vector<QByteArray> nombres;
  error = 0;
  const int copia = ::dup(fd);
  if (copia < 0) {
    error = errno;
    return nombres;
  }
  DIR* directorio = ::fdopendir(copia);
  if (directorio == nullptr) {
    error = errno;
    ::close(copia);
    return nombres;
  }
  ::rewinddir(directorio);
  while (const dirent* entrada = ::readdir(directorio)) {
    const QByteArray nombre(entrada->d_name);
    if (nombre != "." && nombre != "..") nombres.push_back(nombre);
  }
  ::closedir(directorio);
  return nombres;
}

// Removes the files of the message folder `nombre` of `padre`, then the
// folder. Whatever is already gone is no failure.
void RemoverCarpeta(int padre, const QByteArray& nombre) {
  Descriptor carpeta(
      ::openat(padre, nombre.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (carpeta.Valido()) {
    int error = 0;
    for (const QByteArray& archivo : Nombres(carpeta.fd(), error)) {
      ::unlinkat(carpeta.fd(), archivo.constData(), 0);
    }
  }
  ::unlinkat(padre, nombre.constData(), AT_REMOVEDIR);
}

// Writes what `escribir` writes to a new file `nombre` in the directory
// `carpeta`, mode 0600, not yet flushed: see Sincronizar.
Descriptor EscribirSinSincronizar(int carpeta, const char* nombre, const QString& rutaCarpeta,
                                  const std::function<void(Sumidero&)>& escribir) {
  Descriptor archivo(
      ::openat(carpeta, nombre, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!archivo.Valido()) throw ErrorCola(QStringLiteral("escribir en"), rutaCarpeta, errno);
  SumideroDescriptor sumidero(archivo.fd(), CausaFallo::Cola,
                              QStringLiteral("en la cola de salida «%1»").arg(rutaCarpeta));
  escribir(sumidero);
  return archivo;
}

// Flushes `archivo` to disk and closes it.
void Sincronizar(Descriptor& archivo, const QString& rutaCarpeta) {
  if (::fsync(archivo.fd()) != 0) {
    throw ErrorCola(QStringLiteral("escribir en"), rutaCarpeta, errno);
  }
  if (const int error = archivo.Cerrar(); error != 0) {
    throw ErrorCola(QStringLiteral("escribir en"), rutaCarpeta, error);
  }
}

Descriptor EscribirBytesSinSincronizar(int carpeta, const char* nombre, const QString& rutaCarpeta,
                                       const QByteArray& datos) {
  return EscribirSinSincronizar(carpeta, nombre, rutaCarpeta, [&](Sumidero& destino) {
    destino.Escribir(datos.constData(), static_cast<std::size_t>(datos.size()));
  });
}

void EscribirBytes(int carpeta, const char* nombre, const QString& rutaCarpeta,
                   const QByteArray& datos) {
  Descriptor archivo = EscribirBytesSinSincronizar(carpeta, nombre, rutaCarpeta, datos);
  Sincronizar(archivo, rutaCarpeta);
}

std::optional<QByteArray> LeerPequeno(int carpeta, const char* nombre) {
  Descriptor archivo(::openat(carpeta, nombre, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!archivo.Valido()) return std::nullopt;
  QByteArray datos;
  char bufer[4096];
  for (;;) {
    const ssize_t n = ::read(archivo.fd(), bufer, sizeof bufer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return datos;
    datos.append(bufer, n);
    // An envelope is small; a huge one is not ours.
    if (datos.size() > (16 << 20)) return std::nullopt;
  }
}

QString NuevoId(std::int64_t ahora) {
  static constexpr char kLetras[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  QString id =
      QDateTime::fromSecsSinceEpoch(ahora, Qt::UTC).toString(QStringLiteral("yyyyMMdd-HHmmss-"));
  for (int i = 0; i < 6; ++i) {
    id.append(QLatin1Char(kLetras[QRandomGenerator::system()->bounded(int(sizeof kLetras - 1))]));
  }
  return id;
}

// The Message-ID header of the kept message in the message folder
// `carpeta`, without angle brackets; empty when it has none or it cannot be
// read.
QString MessageIdGuardado(int carpeta) {
  Descriptor archivo(::openat(carpeta, kMensaje, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!archivo.Valido()) return {};
  QByteArray cabeceras(kCabecerasLeidas, '\0');
  qsizetype leidos = 0;
  while (leidos < cabeceras.size()) {
    const ssize_t n = ::read(archivo.fd(), cabeceras.data() + leidos,
                             static_cast<size_t>(cabeceras.size() - leidos));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    leidos += n;
  }
  cabeceras.truncate(leidos);
  const QList<QByteArray> lineas = cabeceras.split('\n');
  for (qsizetype i = 0; i < lineas.size() && !lineas[i].isEmpty(); ++i) {
    if (!lineas[i].toLower().startsWith("message-id:")) continue;
    QByteArray valor = lineas[i].mid(11);
    // Folded onto the next line, as long identifiers are.
    while (i + 1 < lineas.size() && !lineas[i + 1].isEmpty() &&
           (lineas[i + 1][0] == ' ' || lineas[i + 1][0] == '\t')) {
      valor += lineas[++i];
    }
    valor = valor.trimmed();
    if (valor.startsWith('<') && valor.endsWith('>')) valor = valor.mid(1, valor.size() - 2);
    return QString::fromUtf8(valor);
  }
  return {};
}

}  // namespace

bool IdentificadorValido(const QString& id) {
  static const QRegularExpression kForma(QStringLiteral("^[0-9]{8}-[0-9]{6}-[a-z0-9]{6}$"));
  return kForma.match(id).hasMatch();
}

ColaSalida::ColaSalida(QString ruta, AvisoCola aviso)
    : ruta_(QDir::cleanPath(ruta)), aviso_(std::move(aviso)) {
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
    // Anything but a folder fails when it is used, with its own reason.
    if (!S_ISDIR(estado.st_mode)) continue;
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
                            std::int64_t ahora) const {
  const QString ruta = Ruta(carpeta);
  const QByteArray base = RutaLocal(ruta);
  if (const int error = CrearDirectorios(base); error != 0) {
    throw ErrorCola(QStringLiteral("crear"), ruta, error);
  }
  Descriptor padre = AbrirDirectorio(base);
  if (!padre.Valido()) throw ErrorCola(QStringLiteral("abrir"), ruta, errno);

  QString id;
  QByteArray creando;
  for (int intento = 0; intento < 100 && creando.isEmpty(); ++intento) {
    id = NuevoId(ahora);
    const QByteArray nombre = kCreando + id.toLatin1();
    if (::mkdirat(padre.fd(), nombre.constData(), 0700) == 0) {
      creando = nombre;
    } else if (errno != EEXIST) {
      throw ErrorCola(QStringLiteral("escribir en"), ruta, errno);
    }
  }
  if (creando.isEmpty()) throw ErrorCola(QStringLiteral("escribir en"), ruta, EEXIST);

  QByteArray temporal = creando;
  try {
    Descriptor nuevo(
        ::openat(padre.fd(), creando.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    // Held while writing, so that Limpiar leaves a live writer alone.
    if (!nuevo.Valido() || ::flock(nuevo.fd(), LOCK_EX) != 0) {
      throw ErrorCola(QStringLiteral("escribir en"), ruta, errno);
    }
    const QByteArray nombreNuevo = kNuevo + id.toLatin1();
    if (::renameat(padre.fd(), creando.constData(), padre.fd(), nombreNuevo.constData()) != 0) {
      throw ErrorCola(QStringLiteral("escribir en"), ruta, errno);
    }
    temporal = nombreNuevo;
    Descriptor bytes = EscribirSinSincronizar(nuevo.fd(), kMensaje, ruta, [&](Sumidero& destino) {
      CopiarMensaje(*mensaje.Abrir(FinLinea::Lf, false), destino);
    });
    SobreGuardado sobre;
    sobre.Remitente = mensaje.Remitente;
    sobre.Destinatarios = mensaje.Destinatarios;
    sobre.Encolado = ahora;
    if (!fallo.isEmpty()) sobre.Intentos.push_back({ahora, fallo});
    Descriptor envoltorio =
        EscribirBytesSinSincronizar(nuevo.fd(), kSobre, ruta, EscribirSobre(sobre));
    // Both files are written before either is flushed, so that a journaling
    // file system can make them durable in one commit rather than two.
    Sincronizar(bytes, ruta);
    Sincronizar(envoltorio, ruta);
    if (::fsync(nuevo.fd()) != 0 ||
        ::renameat(padre.fd(), temporal.constData(), padre.fd(), id.toLatin1().constData()) != 0) {
      throw ErrorCola(QStringLiteral("escribir en"), ruta, errno);
    }
    temporal = id.toLatin1();
    // Until the folder's new entry is on disk, a power cut may lose the
    // message: the save has not succeeded, and what is visible of it goes,
    // so that the caller who hears of the failure is the only one to act.
    if (::fsync(padre.fd()) != 0) {
      const int error = errno;
      throw FalloCorreo(CausaFallo::Cola,
                        QStringLiteral("No se puede escribir en la cola de salida «%1»: %2")
                            .arg(ruta, RazonSistema(error)),
                        ClaseFallo::Temporal);
    }
  } catch (...) {
    RemoverCarpeta(padre.fd(), temporal);
    throw;
  }
  if (aviso_) {
    SucesoCola suceso{
        carpeta == Carpeta::Cola ? SucesoCola::Tipo::Encolado : SucesoCola::Tipo::Fallido,
        id,
        {},
        mensaje.Remitente,
        mensaje.Destinatarios,
        fallo,
        {}};
    Descriptor guardado(::openat(padre.fd(), id.toLatin1().constData(),
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (guardado.Valido()) suceso.MessageId = MessageIdGuardado(guardado.fd());
    aviso_(suceso);
  }
  return id;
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
    Descriptor mensaje(
        ::openat(padre.fd(), nombre.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    // Delivered or moved since the folder was read.
    if (!mensaje.Valido()) continue;
    const auto texto = LeerPequeno(mensaje.fd(), kSobre);
    entradas.push_back({id, texto ? LeerSobre(*texto) : std::nullopt});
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

std::optional<ColaSalida::Reclamo> ColaSalida::Reclamar(Carpeta carpeta, const QString& id) const {
  if (!IdentificadorValido(id)) return std::nullopt;
  const QByteArray ruta = RutaLocal(Ruta(carpeta) + u'/' + id);
  Descriptor directorio = AbrirDirectorio(ruta);
  if (!directorio.Valido()) return std::nullopt;
  if (::flock(directorio.fd(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  // Another process may have delivered or moved it between the open and the
  // lock: the claim holds only if the name still leads to this folder.
  struct stat abierto {
  }, nombrado{};
  if (::fstat(directorio.fd(), &abierto) != 0 || ::lstat(ruta.constData(), &nombrado) != 0 ||
      abierto.st_dev != nombrado.st_dev || abierto.st_ino != nombrado.st_ino) {
    return std::nullopt;
  }
  return Reclamo(this, carpeta, id, std::move(directorio));
}

void ColaSalida::Limpiar() const {
  for (const Carpeta carpeta : {Carpeta::Cola, Carpeta::Fallidos}) {
    Descriptor padre = AbrirDirectorio(RutaLocal(Ruta(carpeta)));
    if (!padre.Valido()) continue;
    int error = 0;
    for (const QByteArray& nombre : Nombres(padre.fd(), error)) {
      if (nombre.startsWith(kCreando)) {
        struct stat estado {};
        if (::fstatat(padre.fd(), nombre.constData(), &estado, AT_SYMLINK_NOFOLLOW) != 0 ||
            ::time(nullptr) - estado.st_mtime < kEdadCreandoAbandonado) {
          continue;
        }
      } else if (!nombre.startsWith(kNuevo) && !nombre.startsWith(kBorrado)) {
        continue;
      }
      Descriptor resto(::openat(padre.fd(), nombre.constData(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
      // A writer or remover still at work holds the lock.
      if (!resto.Valido() || ::flock(resto.fd(), LOCK_EX | LOCK_NB) != 0) continue;
      RemoverCarpeta(padre.fd(), nombre);
    }
  }
}

ColaSalida::Reclamo::Reclamo(const ColaSalida* cola, Carpeta carpeta, QString id,
                             Descriptor directorio)
    : cola_(cola), carpeta_(carpeta), id_(std::move(id)), directorio_(std::move(directorio)) {
  // A new envelope that a killed run left half-written; this claim is the
  // only writer now.
  ::unlinkat(directorio_.fd(), kSobreNuevo, 0);
  if (const auto texto = LeerPequeno(directorio_.fd(), kSobre)) sobre_ = LeerSobre(*texto);
  problema_ = ProblemaPropiedadMensaje(directorio_.fd());
  if (problema_.isEmpty() && !sobre_) {
    problema_ = QStringLiteral("El sobre del mensaje no se puede leer");
  }
  if (problema_.isEmpty()) problema_ = ProblemaSobre(*sobre_);
}

MensajeCompuesto ColaSalida::Reclamo::Mensaje() const {
  MensajeCompuesto mensaje;
  mensaje.Remitente = sobre_->Remitente;
  mensaje.Destinatarios = sobre_->Destinatarios;
  const int directorio = directorio_.fd();
  const QString ruta = cola_->Ruta(carpeta_) + u'/' + id_ + u'/' + QLatin1String(kMensaje);
  mensaje.Abrir = [directorio, ruta](FinLinea fin, bool duplicarPuntos) {
    Descriptor archivo(::openat(directorio, kMensaje, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!archivo.Valido()) {
      throw FalloCorreo(CausaFallo::Cola,
                        QStringLiteral("No se puede leer el mensaje guardado «%1»: %2")
                            .arg(ruta, RazonSistema(errno)));
    }
    return std::unique_ptr<LectorMensaje>(
        std::make_unique<LectorGuardado>(std::move(archivo), ruta, fin, duplicarPuntos));
  };
  return mensaje;
}

void ColaSalida::Reclamo::EscribirSobreNuevo(const SobreGuardado& sobre) {
  const QString ruta = cola_->Ruta(carpeta_);
  try {
    EscribirBytes(directorio_.fd(), kSobreNuevo, ruta, EscribirSobre(sobre));
    if (::renameat(directorio_.fd(), kSobreNuevo, directorio_.fd(), kSobre) != 0) {
      throw ErrorCola(QStringLiteral("escribir en"), ruta, errno);
    }
  } catch (...) {
    // The message stays as it was: its old envelope, no stray new one.
    ::unlinkat(directorio_.fd(), kSobreNuevo, 0);
    throw;
  }
  sobre_ = sobre;
  if (::fsync(directorio_.fd()) != 0) throw ErrorCola(QStringLiteral("escribir en"), ruta, errno);
}

QString ColaSalida::Reclamo::MessageId() const {
  return cola_->aviso_ ? MessageIdGuardado(directorio_.fd()) : QString();
}

void ColaSalida::Reclamo::Avisar(SucesoCola::Tipo que, const QString& descripcion,
                                 const QString& messageId, const QString& respuesta) const {
  if (!cola_->aviso_) return;
  SucesoCola suceso{que, id_, messageId, {}, {}, descripcion, respuesta};
  if (sobre_) {
    suceso.Remitente = sobre_->Remitente;
    suceso.Destinatarios = sobre_->Destinatarios;
  }
  cola_->aviso_(suceso);
}

void ColaSalida::Reclamo::AnotarFallo(const QString& fallo, std::int64_t ahora) {
  if (sobre_) {
    SobreGuardado sobre = *sobre_;
    sobre.Intentos.push_back({ahora, fallo});
    EscribirSobreNuevo(sobre);
  }
  Avisar(SucesoCola::Tipo::Reintento, fallo, MessageId());
}

void ColaSalida::Reclamo::Mover(Carpeta destino) {
  const QString origen = cola_->Ruta(carpeta_);
  const QString ruta = cola_->Ruta(destino);
  const QByteArray base = RutaLocal(ruta);
  if (const int error = CrearDirectorios(base); error != 0) {
    throw ErrorCola(QStringLiteral("crear"), ruta, error);
  }
  // The two folders are side by side, so on one file system as a rule.
  if (::rename(RutaLocal(origen + u'/' + id_).constData(),
               (base + '/' + id_.toLatin1()).constData()) != 0) {
    throw ErrorCola(QStringLiteral("escribir en"), ruta, errno);
  }
  SincronizarDirectorio(base);
  SincronizarDirectorio(RutaLocal(origen));
  carpeta_ = destino;
}

void ColaSalida::Reclamo::Quitar() {
  const QString ruta = cola_->Ruta(carpeta_);
  const QByteArray base = RutaLocal(ruta);
  Descriptor padre = AbrirDirectorio(base);
  if (!padre.Valido()) throw ErrorCola(QStringLiteral("escribir en"), ruta, errno);
  // Renamed first, so that a removal cut short never leaves a message with
  // its bytes gone and its envelope still there.
  const QByteArray borrado = kBorrado + id_.toLatin1();
  if (::renameat(padre.fd(), id_.toLatin1().constData(), padre.fd(), borrado.constData()) != 0) {
    throw ErrorCola(QStringLiteral("escribir en"), ruta, errno);
  }
  ::fsync(padre.fd());
  RemoverCarpeta(padre.fd(), borrado);
}

void ColaSalida::Reclamo::Entregado(const QString& respuesta) {
  const QString messageId = MessageId();
  Quitar();
  Avisar(SucesoCola::Tipo::Entregado, QString(), messageId, respuesta);
}

void ColaSalida::Reclamo::PasarAFallidos(const QString& fallo, std::int64_t ahora, bool caducado) {
  if (sobre_) {
    SobreGuardado sobre = *sobre_;
    sobre.Intentos.push_back({ahora, fallo});
    EscribirSobreNuevo(sobre);
  }
  Mover(Carpeta::Fallidos);
  Avisar(caducado ? SucesoCola::Tipo::Caducado : SucesoCola::Tipo::Fallido, fallo, MessageId());
}

void ColaSalida::Reclamo::Devolver(std::int64_t ahora) {
  if (sobre_) {
    SobreGuardado sobre = *sobre_;
    // Strictly after its last attempt, which then counts no more for when
    // the next one is due (ProximoIntento).
    sobre.Encolado = ahora;
    for (const IntentoEntrega& intento : sobre.Intentos) {
      sobre.Encolado = std::max(sobre.Encolado, intento.Momento + 1);
    }
    EscribirSobreNuevo(sobre);
  }
  Mover(Carpeta::Cola);
  Avisar(SucesoCola::Tipo::Devuelto, QString(), MessageId());
}

void ColaSalida::Reclamo::Borrar() {
  const QString messageId = MessageId();
  Quitar();
  Avisar(SucesoCola::Tipo::Borrado, QString(), messageId);
}
