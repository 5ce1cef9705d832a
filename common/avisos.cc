#include "common/avisos.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <cstdio>

const QString kTituloAplicacion = QStringLiteral("Cartero");

namespace {
const QString& TituloOPredeterminado(const QString& titulo) {
  return titulo.isEmpty() ? kTituloAplicacion : titulo;
}
}  // namespace

void AvisosConsola::Mostrar(const QString& texto, const QString& titulo, Icono) {
  QString linea = TituloOPredeterminado(titulo) + QStringLiteral(": ") + texto;
  linea.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
  linea.replace(u'\n', u' ');
  linea.replace(u'\r', u' ');
  const QByteArray bytes = linea.toLocal8Bit() + '\n';
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
  std::fflush(stderr);
}

void AvisosVentana::Mostrar(const QString& texto, const QString& titulo, Icono icono) {
  QMessageBox caja(icono == Icono::Critico ? QMessageBox::Critical : QMessageBox::NoIcon,
                   TituloOPredeterminado(titulo), texto, QMessageBox::Ok);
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

bool UsarAvisosVentana() {
  const QString forzado = qEnvironmentVariable("CARTERO_AVISOS").toLower();
  const QString plataforma = qEnvironmentVariable("QT_QPA_PLATFORM");
  const bool hayPantalla = !qEnvironmentVariable("DISPLAY").isEmpty() ||
                           !qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty();
  if (forzado == QStringLiteral("consola")) return false;
  // Forcing the window face still needs somewhere to show it: Qt aborts the
  // process when it finds no display at all.
  if (forzado == QStringLiteral("ventana")) return hayPantalla || !plataforma.isEmpty();
  if (plataforma.startsWith(QStringLiteral("offscreen")) ||
      plataforma.startsWith(QStringLiteral("minimal"))) {
    return false;
  }
  return hayPantalla;
}

ServicioAvisos::ServicioAvisos(int& argc, char** argv) {
  if (UsarAvisosVentana()) {
    aplicacion_ = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName(kTituloAplicacion);
    avisos_ = std::make_unique<AvisosVentana>();
  } else {
    avisos_ = std::make_unique<AvisosConsola>();
  }
}

ServicioAvisos::~ServicioAvisos() {
  avisos_->PonerPuntero(Avisos::Puntero::Predeterminado);
  avisos_.reset();
}

void InformarErrorNoControlado(Avisos& avisos, int numero, const QString& descripcion) {
  avisos.Mostrar(QStringLiteral("Se ha producido el error '%1' en tiempo de ejecución:\n\n%2")
                     .arg(numero)
                     .arg(descripcion),
                 kTituloAplicacion, Avisos::Icono::Critico);
}
