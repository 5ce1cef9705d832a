#include "common/avisos.h"

#include <cerrno>
#include <cstdio>

#include "common/linea_visible.h"
#include "common/pantalla.h"

const QString kTituloAplicacion = QStringLiteral("Cartero");

namespace {

// `prefijo: texto` as one line on standard error. The text's own line ends
// (a box may have several lines) become spaces; what else a terminal would
// obey is shown escaped, since the text may carry a server's reply or a file
// name.
void EscribirLineaError(const QString& prefijo, const QString& texto) {
  QString linea = prefijo + QStringLiteral(": ") + texto;
  linea.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).replace(u'\n', u' ');
  EscribirLinea(stderr, linea);
}

}  // namespace

// The name the program was started by, as the standard tools prefix their
// messages.
void Avisos::Detallar(const QString& descripcion) {
  EscribirLineaError(QString::fromLocal8Bit(program_invocation_short_name), descripcion);
}

void AvisosConsola::Mostrar(const QString& texto, const QString& titulo, Icono) {
  EscribirLineaError(titulo.isEmpty() ? kTituloAplicacion : titulo, texto);
}

bool UsarAvisosVentana() {
  const QString forzado = qEnvironmentVariable("CARTERO_AVISOS").toLower();
  if (forzado == QStringLiteral("consola")) return false;
  if (forzado == QStringLiteral("ventana")) return true;
  const QString plataforma = qEnvironmentVariable("QT_QPA_PLATFORM");
  if (plataforma.startsWith(QStringLiteral("offscreen")) ||
      plataforma.startsWith(QStringLiteral("minimal"))) {
    return false;
  }
  return !qEnvironmentVariable("DISPLAY").isEmpty() ||
         !qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty();
}

ServicioAvisos::ServicioAvisos(int& argc, char** argv, const char* programa) {
  if (!UsarAvisosVentana()) return;
  QString motivo;
  pantalla_ = AbrirPantalla(argc, argv, motivo);
  if (pantalla_) {
    avisos_ = &pantalla_->avisos();
  } else if (qEnvironmentVariable("CARTERO_AVISOS").toLower() == QStringLiteral("ventana")) {
    EscribirLineaError(QString::fromLocal8Bit(programa),
                       motivo + QStringLiteral("; los avisos se escriben en la salida de errores"));
  }
}

ServicioAvisos::~ServicioAvisos() { avisos_->PonerPuntero(Avisos::Puntero::Predeterminado); }

void InformarErrorNoControlado(Avisos& avisos, int numero, const QString& descripcion) {
  avisos.Mostrar(QStringLiteral("Se ha producido el error '%1' en tiempo de ejecución:\n\n%2")
                     .arg(numero)
                     .arg(descripcion),
                 kTituloAplicacion, Avisos::Icono::Critico);
}
