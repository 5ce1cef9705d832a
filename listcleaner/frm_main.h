#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <array>
#include <chrono>
#include <functional>

#include "common/archivos.h"
#include "common/avisos.h"

class QCloseEvent;
struct ProgresoPase;

// Positions and sizes are given in twips; 15 make one pixel at 96 dpi.
int TwipsAPixeles(int twips);

// What the window needs from the outside world.
struct ServiciosVentana {
  ArchivosSecuenciales& Archivos;
  Avisos& Operador;
  // Ends the program. Called once every file is closed; the real one leaves
  // the event loop, a test's one counts.
  std::function<void()> Terminar;
  std::function<std::chrono::steady_clock::time_point()> Reloj = [] {
    return std::chrono::steady_clock::now();
  };
};

// The list-cleaning window. Its controls carry the names tests find them by:
// "Label1_0", "Label1_1", "Txtfields_0", "Txtfields_1", "CmdEjecutar",
// "LblMensaje", "LblMuestra", "LblRemovidos", "CmdCancelar", and "LblAviso",
// the pass's note on the two files' encodings: hidden until a pass has one, when
// the window grows to show it below the progress labels. Index 0 of the
// two groups is the removal-request file, index 1 the address file.
class FrmMain : public QWidget {
  Q_OBJECT

 public:
  explicit FrmMain(ServiciosVentana servicios, QWidget* parent = nullptr);

  // Runs the removal pass on the names in the text boxes. A click while a
  // pass runs is ignored.
  void CmdEjecutar_Click();
  // Both close every open file and end the program at once, without asking;
  // a pass that is running stops where it is.
  void CmdCancelar_Click();
  void Form_Unload();

  std::array<QLabel*, 2> Label1{};
  std::array<QLineEdit*, 2> Txtfields{};
  QPushButton* CmdEjecutar = nullptr;
  QLabel* LblMensaje = nullptr;
  QLabel* LblMuestra = nullptr;
  QLabel* LblRemovidos = nullptr;
  QPushButton* CmdCancelar = nullptr;
  QLabel* LblAviso = nullptr;

 protected:
  void closeEvent(QCloseEvent* evento) override;

 private:
  bool Ceder(const ProgresoPase& progreso);
  void MostrarAviso(const QString& aviso);
  void CerrarYTerminar();

  ServiciosVentana servicios_;
  bool enPase_ = false;
  bool terminado_ = false;
};
