#include "startup/comprobacion.h"

#include <sys/stat.h>

#include <QFile>
#include <cerrno>
#include <optional>

#include "cliente/cola/cola.h"
#include "cliente/entrega/transporte.h"
#include "cliente/fallo_correo.h"
#include "common/disco.h"
#include "common/error.h"
#include "common/espacio_carpeta.h"
#include "common/perfil.h"
#include "mail/libreta.h"
#include "startup/desenlace.h"
#include "startup/lectura_perfil.h"

namespace {

// The mask drops the file type bits that stat puts in the mode: 0100600 becomes 600, padded to
// "0600".
QString Octal(mode_t modo) { return QString::number(modo & 07777, 8).rightJustified(4, u'0'); }

// The run's first failure decides the exit status, as the mailer's sign-on
// failure decides its.
class Resultado {
 public:
  // Only a reference to the callback is kept, so it must outlive this object.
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
  // A failure whose line the step has already said.
  void FalloDicho(const FalloCorreo& fallo) {
    if (!primero_) primero_ = SalidaDeFallo(fallo.Tipo());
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

void ComprobarCola(const ConfiguracionCorreo& c, Resultado& r) {
  const QString paso = QStringLiteral("cola");
  // Tested before the queue's path, so with a Maildir the queue setting is not looked at.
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
    // Only ENOENT means that the folder is yet to be created. With another error, such as a parent
    // that cannot be searched, its state is unknown and the step fails.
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
    // The last arg call fills %4 and %5 together. Only a count of exactly one takes the singular,
    // so an empty queue reads "0 mensajes".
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

  // Each transport judges itself by its own sign-on's rule.
  try {
    ComprobarTransporte(configuracion, linea);
  } catch (const FalloCorreo& fallo) {
    r.FalloDicho(fallo);
  }
  ComprobarCola(configuracion, r);
  return r.Estado();
}
