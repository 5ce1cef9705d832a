#include "cliente/entrega/transporte.h"

#include "cliente/entrega/carga_smtp.h"
#include "cliente/entrega/comprobacion_smtp.h"
#include "cliente/entrega/transporte_maildir.h"
#include "cliente/entrega/transporte_sendmail.h"

std::unique_ptr<Transporte> CrearTransporte(const ConfiguracionCorreo& configuracion) {
  switch (configuracion.TipoTransporte) {
    case ConfiguracionCorreo::Tipo::Maildir:
      return std::make_unique<TransporteMaildir>(configuracion.Ruta);
    case ConfiguracionCorreo::Tipo::Sendmail:
      return std::make_unique<TransporteSendmail>(configuracion.Ruta, configuracion.TiempoEspera);
    case ConfiguracionCorreo::Tipo::Smtp:
    case ConfiguracionCorreo::Tipo::Smtps:
      return CrearTransporteSmtp(configuracion);
  }
  // The switch has no default, so compilers that check enums can warn of a new Tipo; only a value
  // outside the cases gets here.
  return nullptr;
}

void ComprobarTransporte(const ConfiguracionCorreo& configuracion, const LineaComprobacion& linea) {
  switch (configuracion.TipoTransporte) {
    case ConfiguracionCorreo::Tipo::Maildir:
      ComprobarMaildir(configuracion.Ruta, linea);
      return;
    case ConfiguracionCorreo::Tipo::Sendmail:
      ComprobarSendmail(configuracion.Ruta, linea);
      return;
    case ConfiguracionCorreo::Tipo::Smtp:
    case ConfiguracionCorreo::Tipo::Smtps:
      ComprobarSmtp(configuracion, linea);
      linea(QStringLiteral("servidor: sesión iniciada y cerrada en %1%2")
                .arg(configuracion.Destino(),
                     configuracion.Usuario.isEmpty()
                         ? QString()
                         : QStringLiteral(" como «%1»").arg(configuracion.Usuario)));
      return;
  }
}
