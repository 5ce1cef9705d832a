#include "cliente/entrega/comprobacion_smtp.h"

#include <QStringList>
#include <optional>

#include "cliente/entrega/autenticacion_smtp.h"
#include "cliente/entrega/fallos_smtp.h"
#include "cliente/entrega/sesion_smtp.h"
#include "cliente/fallo_correo.h"

namespace {

// Turns what the session learns into report lines, and knows the step
// under way, so that a failure is said under the step that failed.
class Informe : public ObservadorSesion {
 public:
  Informe(const QString& destino, const std::function<void(const QString&)>& linea)
      : destino_(destino), linea_(linea) {}

  void Conectado(const QString& direccion) override {
    linea_(QStringLiteral("Conexión: %1 en %2").arg(destino_, direccion));
    paso_ = QStringLiteral("Saludo");
  }

  void Saludo(const RespuestaSmtp& saludo) override {
    linea_(QStringLiteral("Saludo: %1").arg(Muestra(saludo.Texto())));
    paso_ = QStringLiteral("EHLO");
  }

  void Presentado(const RespuestaSmtp& respuesta, bool helo) override {
    if (helo) {
      linea_(
          QStringLiteral("HELO (el servidor no admite EHLO): %1").arg(Muestra(respuesta.Texto())));
      return;
    }
    QStringList extensiones;
    for (std::size_t i = 1; i < respuesta.Lineas.size(); ++i) {
      extensiones.append(Muestra(respuesta.Lineas[i]));
    }
    linea_(QStringLiteral("EHLO: %1")
               .arg(extensiones.isEmpty() ? QStringLiteral("ninguna extensión")
                                          : extensiones.join(QStringLiteral(", "))));
    paso_ = QStringLiteral("TLS");
  }

  void TlsIniciado(const DatosCertificado& c) override {
    linea_(QStringLiteral("TLS: %1, %2").arg(c.Version, c.Cifrado));
    linea_(QStringLiteral("Certificado: sujeto %1").arg(c.Sujeto));
    linea_(QStringLiteral("Certificado: emisor %1").arg(c.Emisor));
    linea_(QStringLiteral("Certificado: caduca el %1").arg(c.Caducidad));
    linea_(c.Verificacion == 0
               ? QStringLiteral("Certificado: verificado")
               : QStringLiteral("Certificado: no verificado (%1)").arg(c.TextoVerificacion));
    paso_ = c.Verificacion == 0 ? QStringLiteral("EHLO") : QStringLiteral("Certificado");
  }

  void Despedido(const RespuestaSmtp& respuesta) override { adios_ = Muestra(respuesta.Texto()); }

  // The steps the session does not see from inside.
  void Empieza(const QString& paso) { paso_ = paso; }

  // "<paso>: FALLO: <descripción>", then the reply to the QUIT said after
  // the failure, if any.
  void Fallo(const FalloCorreo& fallo) {
    QString paso = paso_;
    if (fallo.Causa() == CausaFallo::Tls && paso != u"Certificado") paso = QStringLiteral("TLS");
    if (fallo.Causa() == CausaFallo::Clave || fallo.Causa() == CausaFallo::Autenticacion) {
      paso = QStringLiteral("Autenticación");
    }
    linea_(QStringLiteral("%1: FALLO: %2").arg(paso, fallo.Descripcion()));
    if (adios_) linea_(QStringLiteral("QUIT: %1").arg(*adios_));
  }

 private:
  QString destino_;
  const std::function<void(const QString&)>& linea_;
  QString paso_ = QStringLiteral("Conexión");
  std::optional<QString> adios_;
};

}  // namespace

void RealizarComprobacionSmtp(const ConfiguracionCorreo& configuracion,
                              const std::function<void(const QString&)>& linea) {
  Informe informe(configuracion.Destino(), linea);
  SesionSmtp sesion(configuracion, &informe);
  try {
    sesion.Abrir();
    informe.Empieza(QStringLiteral("Autenticación"));
    if (configuracion.Usuario.isEmpty()) {
      linea(QStringLiteral("Autenticación: ninguna (el perfil no da «usuario»)"));
    } else {
      const QString metodo = Autenticar(sesion);
      linea(QStringLiteral("Autenticación: %1 aceptada para «%2»")
                .arg(metodo, configuracion.Usuario));
    }
    informe.Empieza(QStringLiteral("QUIT"));
    const RespuestaSmtp adios = sesion.Orden("QUIT");
    sesion.Cortar();
    linea(QStringLiteral("QUIT: %1").arg(Muestra(adios.Texto())));
  } catch (const FalloCorreo& fallo) {
    sesion.Despedirse();
    informe.Fallo(fallo);
    throw;
  }
}
