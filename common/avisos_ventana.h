#pragma once

#include "common/avisos.h"
#include "common/pantalla.h"

// The window face of the message boxes: QMessageBox with a single "Aceptar"
// and Qt's override cursor. Needs a QApplication. Built only into the window
// module and the tests.
class AvisosVentana : public Avisos {
 public:
  void Mostrar(const QString& texto, const QString& titulo, Icono icono) override;
  void PonerPuntero(Puntero puntero) override;

 private:
  bool ocupado_ = false;
};

// What the module's entry does: creates the QApplication on the first
// platform that works among those the environment names (QT_QPA_PLATFORM as
// given, else Wayland and X11 as WAYLAND_DISPLAY and DISPLAY say), with Qt's
// complaints kept quiet, and returns null when none works instead of letting
// Qt abort the process. An off-screen platform counts only when the user
// asked for it by name.
Pantalla* AbrirPantallaVentana(int* argc, char** argv);
