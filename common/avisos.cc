#include "common/avisos.h"

#include <cstdio>

#include "common/pantalla.h"

const QString kTituloAplicacion = QStringLiteral("Cartero");

void AvisosConsola::Mostrar(const QString& texto, const QString& titulo, Icono) {
  QString linea = (titulo.isEmpty() ? kTituloAplicacion : titulo) + QStringLiteral(": ") + texto;
  linea.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
  linea.replace(u'\n', u' ');
  linea.replace(u'\r', u' ');
  const QByteArray bytes = linea.toLocal8Bit() + '\n';
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
  std::fflush(stderr);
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
    const QByteArray linea =
        QStringLiteral("%1: %2; los avisos se escriben en la salida de errores\n")
            .arg(QString::fromLocal8Bit(programa), motivo)
            .toLocal8Bit();
    std::fwrite(linea.constData(), 1, static_cast<size_t>(linea.size()), stderr);
    std::fflush(stderr);
  }
}

ServicioAvisos::~ServicioAvisos() { avisos_->PonerPuntero(Avisos::Puntero::Predeterminado); }

void InformarErrorNoControlado(Avisos& avisos, int numero, const QString& descripcion) {
  avisos.Mostrar(QStringLiteral("Se ha producido el error '%1' en tiempo de ejecución:\n\n%2")
                     .arg(numero)
                     .arg(descripcion),
                 kTituloAplicacion, Avisos::Icono::Critico);
}
