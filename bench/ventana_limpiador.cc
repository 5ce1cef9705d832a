// The window's pass, timed as a whole process like the batch mode:
//   ventana_limpiador SOLICITUDES DIRECCIONES
// Opens FrmMain off screen, fills the two boxes, clicks "Ejecutar" and ends.
// Prints the time of the click alone on standard error.
#include <QApplication>
#include <QTest>
#include <chrono>
#include <cstdio>

#include "common/avisos.h"
#include "common/disco.h"
#include "listcleaner/frm_main.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "uso: ventana_limpiador SOLICITUDES DIRECCIONES\n");
    return 64;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication aplicacion(argc, argv);
  AvisosConsola avisos;
  DiscoReal disco;
  ArchivosSecuenciales archivos(disco);
  FrmMain ventana({archivos, avisos, [] {}});
  ventana.show();
  ventana.Txtfields[0]->setText(QString::fromLocal8Bit(argv[1]));
  ventana.Txtfields[1]->setText(QString::fromLocal8Bit(argv[2]));
  const auto inicio = std::chrono::steady_clock::now();
  QTest::mouseClick(ventana.CmdEjecutar, Qt::LeftButton);
  const double segundos =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
  std::fprintf(stderr, "pase de la ventana: %.3f s, %s\n", segundos,
               qPrintable(ventana.LblMuestra->text()));
  return ventana.LblMuestra->text().startsWith(QStringLiteral("0")) ? 1 : 0;
}
