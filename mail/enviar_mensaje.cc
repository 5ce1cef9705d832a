#include "mail/enviar_mensaje.h"

#include "common/texto.h"
#include "mail/destinatarios.h"
#include "mail/errores_correo.h"
#include "mail/texto_correo.h"

namespace {

int32_t ComoEntero(const ValorDespacho& valor) {
  if (const auto* corto = std::get_if<int16_t>(&valor)) return *corto;
  if (const auto* largo = std::get_if<int32_t>(&valor)) return *largo;
  throw ErrorEjecucion(kErrorTiposNoCoinciden, TextoEstandarError(kErrorTiposNoCoinciden));
}

// Decimal with a leading space when not negative, as numbers are printed
// next to text in the operator's messages.
QString NumeroConSigno(int numero) {
  return numero < 0 ? QString::number(numero) : QStringLiteral(" ") + QString::number(numero);
}

}  // namespace

ResultadoEnvio EnviarMensaje(const QString& destinatarios, const QStringList& archivos,
                             const QString& conCopias, const QString& asunto, QString& mensaje,
                             AnfitrionCorreo& anfitrion, Avisos& avisos) {
  ResultadoEnvio resultado;
  auto avisar = [&](const QString& texto, ClaseFallo clase) {
    avisos.Mostrar(texto);
    ++resultado.FallosAvisados;
    if (clase != ClaseFallo::Temporal) resultado.TodosTemporales = false;
  };
  auto mensajes = [&]() -> ControlMensajes& { return anfitrion().MAPIMess(); };
  auto sesion = [&]() -> ControlSesion& { return anfitrion().MAPISess(); };

  EstadoError estado;
  ContinuarTrasFallos sentencia(estado);

  sentencia([&] { mensajes().Escribir(kMensajesModo, int32_t{-1}); });
  sentencia([&] { sesion().Escribir(kSesionAccion, kAccionIniciarSesion); });
  const bool sesionFallida = estado.HayFallo();
  const QString causaInicio = estado.Descripcion;
  if (sesionFallida) {
    avisar(QStringLiteral("Error de inicio de sesión: ") + estado.Descripcion, estado.Clase);
    resultado.FalloConfiguracion = estado.Numero == kErrorConfiguracion;
  } else {
    sentencia([&] { avisos.PonerPuntero(Avisos::Puntero::Ocupado); });
    sentencia([&] {
      mensajes().Escribir(kMensajesSesion, ComoEntero(sesion().Leer(kSesionIdentificador)));
    });
    sentencia([&] { avisos.PonerPuntero(Avisos::Puntero::Predeterminado); });
  }

  sentencia([&] { sesion().Escribir(kSesionContrasena, QString()); });
  sentencia([&] { sesion().Escribir(kSesionUsuario, QString()); });
  sentencia([&] { sesion().Escribir(kSesionDescargar, true); });
  sentencia([&] { sesion().Escribir(kSesionNuevaSesion, false); });
  sentencia([&] { sesion().Escribir(kSesionMostrarDialogo, false); });

  for (const QString& entrada : archivos) {
    const QString ruta = Recortar(entrada);
    if (ruta.isEmpty()) continue;
    sentencia([&] {
      mensajes().Escribir(kMensajesIndiceAdjunto, ComoEntero(mensajes().Leer(kMensajesAdjuntos)));
    });
    QString directorio, nombre, extension, unidad;
    sentencia([&] { SepararRuta(ruta, directorio, nombre, extension, unidad); });
    sentencia([&] { mensajes().Escribir(kMensajesNombreAdjunto, nombre); });
    sentencia([&] { mensajes().Escribir(kMensajesRutaAdjunto, ruta); });
    sentencia([&] { mensajes().Escribir(kMensajesPosicionAdjunto, int16_t{0}); });
  }

  // A test whose read fails goes on into its branch, as any failed statement
  // goes on with the next one.
  bool hayAdjuntos = true;
  sentencia([&] { hayAdjuntos = ComoEntero(mensajes().Leer(kMensajesAdjuntos)) > 0; });
  if (hayAdjuntos) {
    sentencia([&] {
      const int32_t cuantos = ComoEntero(mensajes().Leer(kMensajesAdjuntos));
      mensaje = QString(std::max(cuantos, int32_t{0}), u'*') + mensaje;
    });
  }

  sentencia([&] { mensajes().Escribir(kMensajesAsunto, asunto); });
  sentencia([&] { mensajes().Escribir(kMensajesTexto, mensaje); });
  sentencia([&] { mensajes().Escribir(kMensajesAcuse, false); });

  // Sending to whatever part of the list was added before a recipient failed
  // would report success for a message that missed people: stop here instead.
  if (!sentencia([&] { AsignarDestinatarios(true, destinatarios, conCopias, mensajes()); })) {
    avisar(QStringLiteral("Error al asignar destinatarios: ") + estado.Descripcion, estado.Clase);
    resultado.FalloConfiguracion |= estado.Numero == kErrorConfiguracion;
    return resultado;
  }

  // The report below is about the send alone, not what failed before it.
  estado.Limpiar();
  sentencia([&] { mensajes().Escribir(kMensajesAccion, kAccionEnviar); });
  if (estado.HayFallo()) {
    // After a failed sign-on the send fails for want of a session; whether
    // retrying helps is the sign-on's to say.
    avisar(QStringLiteral("Error durante el envío: ") + NumeroConSigno(estado.Numero) +
               QStringLiteral(" ") + TextoEstandarError(estado.Numero),
           sesionFallida ? ClaseFallo::Temporal : estado.Clase);
    // The box gives the standard text of the number alone, which for the
    // component's numbers says nothing; its own description says what failed.
    // Without a session that is the sign-on's cause: "no session" alone would
    // hide it wherever the sign-on's box does not reach standard error.
    const QString& causa =
        sesionFallida && estado.Numero == kErrorCorreoSinSesion && !causaInicio.isEmpty()
            ? causaInicio
            : estado.Descripcion;
    if (!causa.isEmpty()) avisos.Detallar(causa);
  } else {
    resultado.Enviado = true;
  }
  return resultado;
}
