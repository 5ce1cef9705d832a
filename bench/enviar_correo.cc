// Sends one message through the mail component, as the mailer would: sign
// on, attach, set subject and note, add the recipient, send. For timing the
// component from outside (bench/correo.sh).
//
//   enviar_correo TRANSPORTE DESTINATARIO [ADJUNTO]
//
// TRANSPORTE is a profile value (maildir:/path, smtp://host:port). Exits 0
// when the send raised nothing, 1 with the failure's description otherwise.
#include <cstdio>

#include "common/error.h"
#include "common/perfil.h"
#include "mail/componente_correo.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "uso: enviar_correo TRANSPORTE DESTINATARIO [ADJUNTO]\n");
    return 64;
  }
  Perfil perfil;
  perfil.Poner("transporte", QString::fromLocal8Bit(argv[1]));
  perfil.Poner("remitente", "Banco de pruebas <banco@example.org>");
  try {
    auto vb = CrearVbMail(perfil);
    ControlSesion& sesion = vb->MAPISess();
    ControlMensajes& mensajes = vb->MAPIMess();
    sesion.Escribir(4, int16_t{1});
    mensajes.Escribir(31, std::get<int32_t>(sesion.Leer(5)));
    QString nota = QStringLiteral("Mensaje de prueba del banco de pruebas.\n\r");
    if (argc > 3) {
      const QString ruta = QString::fromLocal8Bit(argv[3]);
      mensajes.Escribir(7, int32_t{0});
      mensajes.Escribir(8, ruta.mid(ruta.lastIndexOf(u'/') + 1));
      mensajes.Escribir(9, ruta);
      nota.prepend(u'*');
    }
    mensajes.Escribir(32, QStringLiteral("Banco de pruebas"));
    mensajes.Escribir(20, nota);
    mensajes.RecipIndex(0);
    mensajes.RecipDisplayName(QString::fromLocal8Bit(argv[2]));
    mensajes.Action(13);
    mensajes.RecipType(1);
    mensajes.Escribir(34, int16_t{3});
  } catch (const ErrorEjecucion& e) {
    std::fprintf(stderr, "enviar_correo: %d %s\n", e.Numero(), e.what());
    return 1;
  }
  return 0;
}
