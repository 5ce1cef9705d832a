#include "listcleaner/frm_main.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <algorithm>

#include "common/error.h"
#include "listcleaner/pase_remocion.h"

int TwipsAPixeles(int twips) { return (twips + 7) / 15; }

namespace {

constexpr int kAnchoVentana = 7260;
constexpr int kAltoVentana = 2475;
constexpr int kAltoAviso = 420;

// The window's font: every text shows whole inside its control at the sizes
// of the layout (the usual 9-point fonts cut the longest label).
QFont FuenteVentana() {
  QFont fuente(QStringLiteral("DejaVu Sans Condensed"));
  fuente.setPixelSize(11);
  return fuente;
}

template <typename Control>
Control* Colocar(QWidget* ventana, const char* nombre, const QString& texto, int izquierda,
                 int arriba, int ancho, int alto) {
  auto* control = new Control(texto, ventana);
  control->setObjectName(QString::fromLatin1(nombre));
  control->setGeometry(TwipsAPixeles(izquierda), TwipsAPixeles(arriba), TwipsAPixeles(ancho),
                       TwipsAPixeles(alto));
  return control;
}

}  // namespace

FrmMain::FrmMain(ServiciosVentana servicios, QWidget* parent)
    : QWidget(parent), servicios_(std::move(servicios)) {
  setWindowTitle(QStringLiteral("Programa para Vandrel"));
  setFixedSize(TwipsAPixeles(kAnchoVentana), TwipsAPixeles(kAltoVentana));
  setFont(FuenteVentana());

  // Created in tab order, which is also the order focus moves in.
  Label1[0] = Colocar<QLabel>(
      this, "Label1_0", QStringLiteral("Archivo con Solicitud para Remover:"), 120, 360, 2895, 255);
  Label1[1] = Colocar<QLabel>(
      this, "Label1_1", QStringLiteral("Archivo con Direcciones de Correo:"), 120, 960, 2895, 255);
  Txtfields[0] =
      Colocar<QLineEdit>(this, "Txtfields_0", QStringLiteral("export.csv"), 3240, 360, 3975, 285);
  Txtfields[1] = Colocar<QLineEdit>(this, "Txtfields_1", QStringLiteral("fenquirado.mml"), 3240,
                                    960, 3975, 285);
  CmdEjecutar =
      Colocar<QPushButton>(this, "CmdEjecutar", QStringLiteral("Ejecutar"), 4440, 1440, 2535, 375);
  LblMensaje = Colocar<QLabel>(this, "LblMensaje", QStringLiteral("."), 360, 1440, 3735, 255);
  LblMuestra = Colocar<QLabel>(this, "LblMuestra", QStringLiteral("0"), 360, 1800, 3735, 255);
  LblRemovidos = Colocar<QLabel>(this, "LblRemovidos", QStringLiteral("0"), 360, 2160, 3735, 255);
  CmdCancelar =
      Colocar<QPushButton>(this, "CmdCancelar", QStringLiteral("Cancelar"), 4440, 2040, 2535, 375);
  // Below the window's own area, shown by growing the window by as many
  // lines as the note takes, two at least.
  LblAviso = Colocar<QLabel>(this, "LblAviso", QString(), 360, kAltoVentana, 6615, kAltoAviso);
  LblAviso->setWordWrap(true);
  LblAviso->hide();

  // Enter and Esc press neither button unless it has the focus.
  for (QPushButton* boton : {CmdEjecutar, CmdCancelar}) {
    boton->setAutoDefault(false);
    boton->setDefault(false);
  }
  setTabOrder(Txtfields[0], Txtfields[1]);
  setTabOrder(Txtfields[1], CmdEjecutar);
  setTabOrder(CmdEjecutar, CmdCancelar);

  connect(CmdEjecutar, &QPushButton::clicked, this, &FrmMain::CmdEjecutar_Click);
  connect(CmdCancelar, &QPushButton::clicked, this, &FrmMain::CmdCancelar_Click);
}

void FrmMain::CmdEjecutar_Click() {
  // A second pass inside the first one's event processing would read and
  // write the files the first one holds.
  if (enPase_ || terminado_) return;
  enPase_ = true;
  EntornoPase entorno{servicios_.Archivos, servicios_.Operador,
                      [this](const ProgresoPase& progreso) { return Ceder(progreso); },
                      servicios_.Reloj};
  MostrarAviso(QString());
  const ResultadoPase resultado = EjecutarPase(Txtfields[0]->text(), Txtfields[1]->text(), entorno);
  if (!terminado_) MostrarAviso(resultado.Aviso);
  enPase_ = false;
}

void FrmMain::MostrarAviso(const QString& aviso) {
  if (aviso == LblAviso->text() && aviso.isEmpty() == LblAviso->isHidden()) return;
  LblAviso->setText(aviso);
  LblAviso->setVisible(!aviso.isEmpty());
  // Both notes joined, or a long file name, take more than two lines; a
  // fixed height cut off the last of them.
  const int alto = std::max(TwipsAPixeles(kAltoAviso), LblAviso->heightForWidth(LblAviso->width()));
  LblAviso->resize(LblAviso->width(), alto);
  setFixedSize(TwipsAPixeles(kAnchoVentana),
               TwipsAPixeles(kAltoVentana) + (aviso.isEmpty() ? 0 : alto));
}

bool FrmMain::Ceder(const ProgresoPase& progreso) {
  // Until the first address is read the labels keep what they showed.
  if (progreso.Procesados > 0) {
    LblMuestra->setText(TextoMuestra(progreso));
    LblRemovidos->setText(QString::number(progreso.Removidos));
  }
  if (progreso.Mensaje) LblMensaje->setText(TextoMensaje(progreso));
  MostrarAviso(progreso.Aviso);
  QCoreApplication::processEvents();
  return !terminado_;
}

void FrmMain::CmdCancelar_Click() { CerrarYTerminar(); }

void FrmMain::Form_Unload() { CerrarYTerminar(); }

void FrmMain::closeEvent(QCloseEvent* evento) {
  Form_Unload();
  evento->accept();
}

void FrmMain::CerrarYTerminar() {
  if (terminado_) return;
  terminado_ = true;
  // The program ends either way; a file that could not be flushed is the
  // one thing the operator still needs to hear about.
  try {
    servicios_.Archivos.CerrarTodos();
  } catch (const ErrorEjecucion& error) {
    InformarErrorNoControlado(servicios_.Operador, error.Numero(), error.Descripcion());
  }
  servicios_.Terminar();
}
