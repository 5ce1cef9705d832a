#include "startup/comprobacion.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <optional>

#include "cliente/cola/cola.h"
#include "cliente/entrega/comprobacion_smtp.h"
#include "cliente/entrega/transporte.h"
#include "cliente/fallo_correo.h"
#include "common/disco.h"
#include "common/error.h"
#include "common/perfil.h"
#include "mail/libreta.h"
#include "startup/inicio.h"

namespace {

QString Octal(mode_t modo) { return QString::number(modo & 07777, 8).rightJustified(4, u'0'); }

// "12,3 GiB" or "850 MiB": enough to tell a full disk from a roomy one.
QString Espacio(qint64 bytes) {
  constexpr qint64 kMiB = 1024 * 1024;
  if (bytes >= 1024 * kMiB) {
    return QString::number(static_cast<double>(bytes) / (1024.0 * kMiB), 'f', 1)
               .replace(u'.', u',') +
           QStringLiteral(" GiB");
  }
  return QStringLiteral("%1 MiB").arg(bytes / kMiB);
}

// The run's first failure decides the exit status, as the mailer's sign-on
// failure decides its.
class Resultado {
 public:
  explicit Resultado(const LineaComprobacion& linea) : linea_(linea) {}

  void Bien(const QString& paso, const QString& texto) {
    linea_(paso + QStringLiteral(": ") + texto);
  }
  void Aviso(const QString& paso, const QString& texto) {
    linea_(paso + QStringLiteral(": AVISO: ") + texto);
  }
  void Fallo(const QString& paso, const QString& descripcion, Desenlace desenlace) {
    Fallo(paso, descripcion, CodigoSalida(desenlace));
  }
  void Fallo(const QString& paso, const FalloCorreo& fallo) {
    Fallo(paso, fallo.Descripcion(), SalidaDeFallo(fallo.Tipo()));
  }

  int Estado() const {
    if (!primero_) {
      linea_(QStringLiteral("comprobación: todo correcto"));
      return CodigoSalida(Desenlace::Enviado);
    }
    const int estado = *primero_;
    linea_(QStringLiteral("comprobación: hay fallos (estado de salida %1)").arg(estado));
    return estado;
  }

 private:
  void Fallo(const QString& paso, const QString& descripcion, int estado) {
    linea_(paso + QStringLiteral(": FALLO: ") + descripcion);
    if (!primero_) primero_ = estado;
  }

  const LineaComprobacion& linea_;
  std::optional<int> primero_;  // the exit status of the first failure
};

// The nearest folder of `ruta` that exists: where a missing one would be
// created.
QString CarpetaExistente(QString ruta) {
  while (!QFileInfo(ruta).isDir() && ruta != u"/") ruta = QFileInfo(ruta).absolutePath();
  return ruta;
}

// " (N libres)", or nothing when the file system does not say.
QString EspacioLibre(const QString& carpeta) {
  struct statvfs datos {};
  if (::statvfs(QFile::encodeName(carpeta).constData(), &datos) != 0) return {};
  return QStringLiteral(", %1 libres")
      .arg(Espacio(static_cast<qint64>(datos.f_bavail) * static_cast<qint64>(datos.f_frsize)));
}

bool SePuedeEscribir(const QString& carpeta) {
  return ::access(QFile::encodeName(carpeta).constData(), W_OK | X_OK) == 0;
}

void ComprobarBuzon(const QString& ruta, Resultado& r) {
  const QString paso = QStringLiteral("buzón");
  const QFileInfo info(ruta);
  if (info.exists() && !info.isDir()) {
    r.Fallo(paso, QStringLiteral("«%1» existe y no es una carpeta").arg(ruta),
            Desenlace::NoEnviado);
    return;
  }
  const QString existente = info.exists() ? ruta : CarpetaExistente(ruta);
  if (!SePuedeEscribir(existente)) {
    r.Fallo(paso,
            QStringLiteral("No se puede escribir en «%1»: %2").arg(existente, RazonSistema(errno)),
            Desenlace::NoEnviado);
    return;
  }
  if (info.exists()) {
    r.Bien(paso, QStringLiteral("«%1» existe y admite mensajes%2").arg(ruta, EspacioLibre(ruta)));
  } else {
    r.Bien(paso, QStringLiteral("«%1» no existe todavía; se creará en el primer envío%2")
                     .arg(ruta, EspacioLibre(existente)));
  }
}

void ComprobarSendmail(const QString& programa, Resultado& r) {
  const QString paso = QStringLiteral("sendmail");
  const QByteArray local = QFile::encodeName(programa);
  struct stat datos {};
  if (::stat(local.constData(), &datos) != 0) {
    r.Fallo(paso,
            QStringLiteral("No se encuentra el programa sendmail «%1»: %2")
                .arg(programa, RazonSistema(errno)),
            Desenlace::NoEnviado);
  } else if (!S_ISREG(datos.st_mode)) {
    r.Fallo(
        paso,
        QStringLiteral("«%1» no es un programa: %2").arg(programa, RazonNoRegular(datos.st_mode)),
        Desenlace::NoEnviado);
  } else if (::access(local.constData(), X_OK) != 0) {
    r.Fallo(paso,
            QStringLiteral("No se puede ejecutar el programa sendmail «%1»: %2")
                .arg(programa, RazonSistema(errno)),
            Desenlace::NoEnviado);
  } else {
    r.Bien(paso, QStringLiteral("«%1» existe y se puede ejecutar").arg(programa));
  }
}

void ComprobarCola(const ConfiguracionCorreo& c, Resultado& r) {
  const QString paso = QStringLiteral("cola");
  if (c.TipoTransporte == ConfiguracionCorreo::Tipo::Maildir) {
    r.Bien(paso, QStringLiteral("no se usa con el buzón Maildir, que guarda lo que recibe"));
    return;
  }
  if (c.Cola.isEmpty()) {
    r.Bien(paso, QStringLiteral("desactivada («cola = no»): lo que no se entregue no se guarda"));
    return;
  }
  struct stat datos {};
  if (::stat(QFile::encodeName(c.Cola).constData(), &datos) != 0) {
    if (errno != ENOENT) {
      r.Fallo(paso,
              QStringLiteral("No se puede examinar «%1»: %2").arg(c.Cola, RazonSistema(errno)),
              Desenlace::NoEnviado);
      return;
    }
    const QString existente = CarpetaExistente(c.Cola);
    if (!SePuedeEscribir(existente)) {
      r.Fallo(paso,
              QStringLiteral("«%1» no existe y no se puede crear: no se puede escribir en «%2»")
                  .arg(c.Cola, existente),
              Desenlace::NoEnviado);
      return;
    }
    r.Bien(paso, QStringLiteral("«%1» no existe todavía; se creará cuando haga falta%2")
                     .arg(c.Cola, EspacioLibre(existente)));
    return;
  }
  try {
    const ColaSalida cola(c.Cola);
    // The same refusal as the mailer's and cartero-cola's, not a second rule.
    cola.Comprobar();
    const std::size_t enCola = cola.Listar(ColaSalida::Carpeta::Cola).size();
    const std::size_t enFallidos = cola.Listar(ColaSalida::Carpeta::Fallidos).size();
    r.Bien(paso, QStringLiteral("«%1»: %2 en la cola y %3 en fallidos; permisos %4%5")
                     .arg(c.Cola)
                     .arg(enCola == 1 ? QStringLiteral("1 mensaje")
                                      : QStringLiteral("%1 mensajes").arg(enCola))
                     .arg(enFallidos)
                     .arg(Octal(datos.st_mode), EspacioLibre(c.Cola)));
  } catch (const FalloCorreo& fallo) {
    r.Fallo(paso, fallo);
    return;
  }
}

}  // namespace

void ComprobarSesionSmtp(const ConfiguracionCorreo& configuracion, const LineaComprobacion& linea) {
  ComprobarSmtp(configuracion, linea);
  linea(QStringLiteral("servidor: sesión iniciada y cerrada en %1%2")
            .arg(configuracion.Destino(),
                 configuracion.Usuario.isEmpty()
                     ? QString()
                     : QStringLiteral(" como «%1»").arg(configuracion.Usuario)));
}

int ComprobarConfiguracion(const QString& rutaPerfil, const LineaComprobacion& linea) {
  Resultado r(linea);
  const QString ruta = rutaPerfil.isEmpty() ? Perfil::RutaDelEntorno() : rutaPerfil;
  const QString paso = QStringLiteral("perfil");
  Perfil perfil;
  ConfiguracionCorreo configuracion;
  try {
    if (ruta.isEmpty()) {
      r.Bien(paso,
             QStringLiteral("no hay ninguno (CARTERO_PERFIL, ~/.config/cartero/perfil.conf "
                            "o /etc/cartero/perfil.conf); valen los valores predeterminados"));
    } else {
      perfil = Perfil::CargarDe(ruta);
      struct stat datos {};
      ::stat(QFile::encodeName(ruta).constData(), &datos);
      r.Bien(paso,
             QStringLiteral("«%1» se puede usar (permisos %2)").arg(ruta, Octal(datos.st_mode)));
    }
    LeerMarcaAcceso(perfil);
    r.Bien(QStringLiteral("marca"), QStringLiteral("la marca de acceso tiene la forma debida"));
    switch (LeerCodificacion(perfil)) {
      case Codificacion::Utf8:
        r.Bien(QStringLiteral("codificación"),
               QStringLiteral("las definiciones se leen como UTF-8"));
        break;
      case Codificacion::Windows1252:
        r.Bien(QStringLiteral("codificación"),
               QStringLiteral("las definiciones se leen como Windows-1252"));
        break;
      case Codificacion::Automatica:
        r.Bien(QStringLiteral("codificación"),
               QStringLiteral("las definiciones se leen como UTF-8 si lo son y, si no, como "
                              "Windows-1252"));
        break;
    }
    configuracion = LeerConfiguracion(perfil);
    r.Bien(QStringLiteral("transporte"),
           QStringLiteral("%1, remitente %2")
               .arg(configuracion.Destino(), configuracion.Remitente.Direccion));
    const QString libreta = perfil.Valor(QStringLiteral("libreta")).value_or(QString()).trimmed();
    if (!libreta.isEmpty()) {
      Libreta::CargarDe(libreta);
      r.Bien(QStringLiteral("libreta"), QStringLiteral("«%1» se puede usar").arg(libreta));
    }
  } catch (const ErrorEjecucion& error) {
    r.Fallo(paso, error.Descripcion(), Desenlace::ConfiguracionMala);
    return r.Estado();
  } catch (const FalloCorreo& fallo) {
    r.Fallo(paso, fallo);
    return r.Estado();
  }

  switch (configuracion.TipoTransporte) {
    case ConfiguracionCorreo::Tipo::Maildir:
      ComprobarBuzon(configuracion.Ruta, r);
      break;
    case ConfiguracionCorreo::Tipo::Sendmail:
      ComprobarSendmail(configuracion.Ruta, r);
      break;
    case ConfiguracionCorreo::Tipo::Smtp:
    case ConfiguracionCorreo::Tipo::Smtps:
      try {
        ComprobarSesionSmtp(configuracion, linea);
      } catch (const FalloCorreo& fallo) {
        r.Fallo(QStringLiteral("servidor"), fallo);
      }
      break;
  }
  ComprobarCola(configuracion, r);
  return r.Estado();
}
