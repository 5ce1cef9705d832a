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
#include <memory>

#include "cliente/cola/archivos_cola.h"
#include "cliente/cola/cola.h"
#include "cliente/cola/progreso_destinatarios.h"
#include "cliente/fallo_correo.h"
#include "cliente/mensaje/lector_guardado.h"
#include "cliente/mensaje/sumidero.h"
#include "common/disco.h"
#include "common/error.h"

using namespace archivos_cola;

MensajeCompuesto ColaSalida::Reclamo::Mensaje() const {
  MensajeCompuesto mensaje;
  mensaje.Remitente = sobre_->Remitente;
  const int directorio = directorio_.fd();
  mensaje.Destinatarios = Pendientes(sobre_->Destinatarios, EntregadosEn(directorio));
  const QString carpeta = cola_->Ruta(carpeta_) + u'/' + id_;
  // Those told so far: the transaction that completes the list needs no
  // record, since the message then leaves the queue (Entregado), and its
  // removal needs no space where the record found none.
  const qsizetype pendientes = mensaje.Destinatarios.size();
  const auto contados = std::make_shared<qsizetype>(0);
  SistemaArchivos* sistema = cola_->sistema_;
  mensaje.AlEntregar = [sistema, carpeta, pendientes, contados](const QStringList& entregados) {
    *contados += entregados.size();
    try {
      AnotarEntregados(*sistema, carpeta, entregados);
    } catch (const FalloCorreo& fallo) {
      if (*contados >= pendientes) return;
      throw FalloCorreo(fallo.Causa(),
                        fallo.Descripcion() +
                            QStringLiteral("; no consta que lo acaban de recibir %1 destinatarios, "
                                           "que lo recibirán otra vez")
                                .arg(entregados.size()),
                        fallo.Clase());
    }
  };
  const QString ruta = carpeta + u'/' + QLatin1String(kMensaje);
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

QStringList ColaSalida::Reclamo::Entregados() const { return EntregadosEn(directorio_.fd()); }

QByteArray ColaSalida::Reclamo::RutaCarpeta() const {
  return RutaLocal(cola_->Ruta(carpeta_) + u'/' + id_);
}

void ColaSalida::Reclamo::EscribirSobreNuevo(const SobreGuardado& sobre) {
  const QByteArray texto = EscribirSobre(sobre);
  // Whatever fails, the message keeps its old envelope and no stray new one,
  // except when only the folder's sync fails: the new envelope is in place
  // then, and the failure is still said.
  const ResultadoGuardado resultado = GuardarDuradero(
      *cola_->sistema_, RutaCarpeta() + '/' + kSobreNuevo, RutaCarpeta() + '/' + kSobre,
      Publicacion::Reemplazar, 0600,
      [&](EscritorDuradero& escritor) { escritor.Escribir(texto.constData(), texto.size()); });
  if (resultado.Bien() || resultado.Paso == PasoGuardado::SincronizarCarpeta) sobre_ = sobre;
  if (!resultado.Bien()) throw ErrorPaso(resultado, cola_->Ruta(carpeta_));
}

bool ColaSalida::Reclamo::AnotarEntrega(const QString& respuesta) {
  const QByteArray texto = respuesta.simplified().toUtf8() + '\n';
  const ResultadoGuardado resultado = GuardarDuradero(
      *cola_->sistema_, RutaCarpeta() + '/' + kEntregadoNuevo, RutaCarpeta() + '/' + kEntregado,
      Publicacion::Enlazar, 0600,
      [&](EscritorDuradero& escritor) { escritor.Escribir(texto.constData(), texto.size()); });
  if (!resultado.Bien()) return false;
  entregaAnotada_ = true;
  respuestaEntrega_ = respuesta.simplified();
  return true;
}

QString ColaSalida::Reclamo::MessageId() const {
  return cola_->aviso_ ? MessageIdGuardado(directorio_.fd()) : QString();
}

void ColaSalida::Reclamo::Avisar(SucesoCola::Tipo que, const QString& descripcion,
                                 const QString& messageId, const QString& respuesta) const {
  if (!cola_->aviso_) return;
  SucesoCola suceso{que, id_, messageId, {}, {}, descripcion, respuesta};
  // Without a readable envelope the event still goes out, with no sender or recipients.
  if (sobre_) {
    suceso.Remitente = sobre_->Remitente;
    suceso.Destinatarios = sobre_->Destinatarios;
  }
  cola_->aviso_(suceso);
}

void ColaSalida::Reclamo::AnotarFallo(const QString& fallo, std::int64_t ahora) {
  // With no readable envelope there is no history to add to: the disk is left alone and only the
  // event is sent.
  if (sobre_) {
    SobreGuardado sobre = *sobre_;
    sobre.Intentos.push_back({ahora, fallo});
    EscribirSobreNuevo(sobre);
  }
  Avisar(SucesoCola::Tipo::Reintento, fallo, MessageId());
}

void ColaSalida::Reclamo::Mover(Carpeta destino) {
  const QString ruta = cola_->Ruta(destino);
  const QByteArray base = RutaLocal(ruta);
  if (const int error = CrearDirectorios(base); error != 0) {
    throw ErrorCola(QStringLiteral("crear"), ruta, error);
  }
  // The two folders are side by side, so on one file system as a rule. Both
  // are made durable: a crash never leaves the message in both, nor in
  // neither.
  const ResultadoGuardado resultado = PublicarDuradero(
      *cola_->sistema_, RutaCarpeta(), base + '/' + id_.toLatin1(), Publicacion::Mover);
  if (!resultado.Bien()) throw ErrorPaso(resultado, ruta);
  carpeta_ = destino;
}

void ColaSalida::Reclamo::Quitar() {
  // Renamed first, so that a removal cut short never leaves a message with
  // its bytes gone and its envelope still there; Limpiar finishes it.
  const QByteArray borrado = RutaLocal(cola_->Ruta(carpeta_)) + '/' + kBorrado + id_.toLatin1();
  const ResultadoGuardado resultado =
      PublicarDuradero(*cola_->sistema_, RutaCarpeta(), borrado, Publicacion::Mover);
  if (!resultado.Bien()) throw ErrorPaso(resultado, cola_->Ruta(carpeta_));
  RemoverCarpeta(*cola_->sistema_, borrado);
}

void ColaSalida::Reclamo::Entregado(const QString& respuesta) {
  const QString messageId = MessageId();
  // The mark first: should the removal fail, the next run finds the message
  // delivered and only removes it. A mark that cannot be written (a full
  // disk) does not stop the removal, which needs no space.
  const bool anotadaAntes = entregaAnotada_;
  if (!anotadaAntes) AnotarEntrega(respuesta);
  try {
    Quitar();
  } catch (const FalloCorreo&) {
    // Delivered for good once marked: the log hears of it now.
    if (entregaAnotada_ && !anotadaAntes) {
      Avisar(SucesoCola::Tipo::Entregado, QString(), messageId, respuesta);
    }
    throw;
  }
  // A run before this one told the log of this delivery when it marked it.
  if (!anotadaAntes) Avisar(SucesoCola::Tipo::Entregado, QString(), messageId, respuesta);
}

void ColaSalida::Reclamo::PasarAFallidos(const QString& fallo, std::int64_t ahora, bool caducado) {
  // The attempt is recorded before the move. If the move then fails, the message is still in its
  // old folder with the attempt in its history.
  if (sobre_) {
    SobreGuardado sobre = *sobre_;
    sobre.Intentos.push_back({ahora, fallo});
    EscribirSobreNuevo(sobre);
  }
  Mover(Carpeta::Fallidos);
  // MessageId can be read after the move because it goes through the open descriptor, not the
  // path.
  Avisar(caducado ? SucesoCola::Tipo::Caducado : SucesoCola::Tipo::Fallido, fallo, MessageId());
}

void ColaSalida::Reclamo::Devolver(std::int64_t ahora) {
  if (sobre_) {
    SobreGuardado sobre = *sobre_;
    // Strictly after its last attempt, which then counts no more for when
    // the next one is due (ProximoIntento).
    sobre.Encolado = ahora;
    // With `ahora` 1000 and attempts at 900 and 1000, the candidates are 901 and 1001, so Encolado
    // becomes 1001. This also holds when the clock was set back and an attempt lies in the future.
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
