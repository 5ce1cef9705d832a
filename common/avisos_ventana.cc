#include "common/avisos_ventana.h"

#include <QApplication>
#include <QByteArray>
#include <QMessageBox>
#include <QPushButton>
#include <memory>

void AvisosVentana::Mostrar(const QString& texto, const QString& titulo, Icono icono) {
  QMessageBox caja(icono == Icono::Critico ? QMessageBox::Critical : QMessageBox::NoIcon,
                   titulo.isEmpty() ? kTituloAplicacion : titulo, texto, QMessageBox::Ok);
  // Spanish whatever translations the machine has installed.
  caja.button(QMessageBox::Ok)->setText(QStringLiteral("Aceptar"));
  // A busy pointer over a box waiting for the operator would say the opposite.
  const bool estabaOcupado = ocupado_;
  if (estabaOcupado) PonerPuntero(Puntero::Predeterminado);
  caja.exec();
  if (estabaOcupado) PonerPuntero(Puntero::Ocupado);
}

void AvisosVentana::PonerPuntero(Puntero puntero) {
  const bool ocupado = puntero == Puntero::Ocupado;
  if (ocupado == ocupado_) return;
  ocupado_ = ocupado;
  if (ocupado) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

namespace {

// The last entry is Qt's own way out: with a list of platforms Qt takes the
// first that initialises, and off-screen always does, so Qt never aborts.
constexpr char kPlataformaRespaldo[] = "offscreen";

bool EsFueraDePantalla(const QByteArray& plataforma) {
  return plataforma.startsWith("offscreen") || plataforma.startsWith("minimal");
}

QByteArray PlataformasPorProbar(const QByteArray& pedida) {
  if (!pedida.isEmpty()) {
    return EsFueraDePantalla(pedida) ? pedida : pedida + ';' + kPlataformaRespaldo;
  }
  const bool wayland = !qgetenv("WAYLAND_DISPLAY").isEmpty();
  const bool x11 = !qgetenv("DISPLAY").isEmpty();
  // X11 first where both are named, as Qt itself does outside a Wayland
  // session (XWayland serves such desktops).
  const bool waylandPrimero = wayland && (!x11 || qgetenv("XDG_SESSION_TYPE") == "wayland");
  QByteArray lista;
  if (waylandPrimero) lista += "wayland;";
  lista += "xcb;";
  if (wayland && !waylandPrimero) lista += "wayland;";
  return lista + kPlataformaRespaldo;
}

class PantallaVentana : public Pantalla {
 public:
  PantallaVentana(int* argc, char** argv) : aplicacion_(*argc, argv) {
    QApplication::setApplicationName(kTituloAplicacion);
  }
  Avisos& avisos() override { return avisos_; }

 private:
  QApplication aplicacion_;
  AvisosVentana avisos_;
};

void Callar(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

Pantalla* AbrirPantallaVentana(int* argc, char** argv) {
  const QByteArray pedida = qgetenv("QT_QPA_PLATFORM");
  // Only for the QApplication: programs the mailer starts later (a password
  // command, sendmail) get the environment as it was.
  qputenv("QT_QPA_PLATFORM", PlataformasPorProbar(pedida));
  // A platform that cannot connect says so on standard error before the next
  // one is tried; the caller reports the outcome in its own words.
  const QtMessageHandler anterior = qInstallMessageHandler(Callar);
  auto pantalla = std::make_unique<PantallaVentana>(argc, argv);
  qInstallMessageHandler(anterior);
  if (pedida.isEmpty()) {
    qunsetenv("QT_QPA_PLATFORM");
  } else {
    qputenv("QT_QPA_PLATFORM", pedida);
  }
  const QByteArray elegida = QGuiApplication::platformName().toUtf8();
  if (EsFueraDePantalla(elegida) && !EsFueraDePantalla(pedida)) return nullptr;
  return pantalla.release();
}
