#include "tests/support/envio_componente.h"

#include <cstdint>
#include <utility>

std::optional<ErrorEjecucion> IniciarSesionComponente(VbMail& vb) {
  try {
    vb.MAPISess().Escribir(kSesionAccion, kAccionIniciarSesion);
    vb.MAPIMess().Escribir(kMensajesSesion,
                           std::get<int32_t>(vb.MAPISess().Leer(kSesionIdentificador)));
    return std::nullopt;
  } catch (const ErrorEjecucion& e) {
    return e;
  }
}

std::optional<ErrorEjecucion> EnviarComponente(VbMail& vb, const EnvioComponente& envio) {
  try {
    ControlMensajes& m = vb.MAPIMess();
    for (const Adjunto& a : envio.Adjuntos) {
      m.Escribir(kMensajesIndiceAdjunto, std::get<int32_t>(m.Leer(kMensajesAdjuntos)));
      m.Escribir(kMensajesNombreAdjunto, a.Nombre);
      m.Escribir(kMensajesRutaAdjunto, a.Ruta);
    }
    m.Escribir(kMensajesAsunto, envio.Asunto);
    m.Escribir(kMensajesTexto, envio.Nota);
    for (const auto& [lista, tipo] :
         {std::pair{envio.Para, kTipoPrincipal}, {envio.Copia, kTipoCopia}}) {
      for (const QString& nombre : lista) {
        m.RecipIndex(static_cast<int16_t>(m.RecipCount()));
        m.RecipDisplayName(nombre);
        m.Action(kAccionResolver);
        m.RecipType(tipo);
      }
    }
    m.Escribir(kMensajesAccion, kAccionEnviar);
    return std::nullopt;
  } catch (const ErrorEjecucion& e) {
    return e;
  }
}

std::optional<ErrorEjecucion> IniciarYEnviarComponente(const Perfil& perfil,
                                                       const EnvioComponente& envio) {
  auto vb = CrearVbMail(perfil);
  if (auto fallo = IniciarSesionComponente(*vb)) return fallo;
  return EnviarComponente(*vb, envio);
}
