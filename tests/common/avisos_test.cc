#include "common/avisos.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryFile>
#include <QTimer>
#include <cstdio>

#include "common/avisos_ventana.h"

namespace {

// Runs `mostrar` with standard error sent to a file and returns what it wrote.
QString CapturarError(const std::function<void()>& mostrar) {
  QTemporaryFile archivo;
  EXPECT_TRUE(archivo.open());
  std::fflush(stderr);
  // Keeps the real standard error open under another descriptor, so that the second `dup2` has
  // something to restore. The flushes on both sides keep earlier buffered text out of the file and
  // push the new text into it before it is read.
  const int copia = ::dup(2);
  ::dup2(archivo.handle(), 2);
  mostrar();
  std::fflush(stderr);
  ::dup2(copia, 2);
  ::close(copia);
  // Descriptor 2 shared its file offset with `archivo`, so writing left that offset at the end;
  // the read has to start again from the beginning.
  archivo.seek(0);
  return QString::fromUtf8(archivo.readAll());
}

}  // namespace

TEST(AvisosConsola, UnaLineaPorCajaConTitulo) {
  AvisosConsola consola;
  Avisos& avisos = consola;
  EXPECT_EQ(QString("Aviso al operador!!!: Modo de Acceso incorrecto al sistema!!!\n"),
            CapturarError([&] {
              avisos.Mostrar("Modo de Acceso incorrecto al sistema!!!", "Aviso al operador!!!",
                             Avisos::Icono::Critico);
            }));
  EXPECT_EQ(QString("Cartero: Termineee!!!\n"),
            CapturarError([&] { avisos.Mostrar("Termineee!!!"); }));
  // The box's own line ends join the line; a lone CR, which would let a
  // reply overwrite what came before it, and an escape are shown.
  EXPECT_EQ(QString("Cartero: uno dos \\x0dtres\n"),
            CapturarError([&] { avisos.Mostrar("uno\ndos\r\n\rtres"); }));
  EXPECT_EQ(QString("Cartero: 451 \\x1b]0;titulo\\x07\n"),
            CapturarError([&] { avisos.Mostrar("451 \x1b]0;titulo\x07"); }));
}

TEST(AvisosVentana, CajaModalConTextoTituloIconoYAceptar) {
  int argc = 1;
  char nombre[] = "avisos_test";
  char* argv[] = {nombre, nullptr};
  // Qt keeps references to `argc` and `argv`, so they are locals declared earlier and outlive the
  // application, which must itself exist before any widget.
  QApplication aplicacion(argc, argv);
  AvisosVentana ventana;
  Avisos& avisos = ventana;

  struct Vista {
    QString titulo, texto, boton;
    QMessageBox::Icon icono;
    int botones;
  } vista{};
  QTimer::singleShot(0, [&] {
    auto* caja = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(nullptr, caja);
    // Copied before the click, because the click ends the modal loop and the box need not outlive
    // it.
    vista = {caja->windowTitle(), caja->text(), caja->button(QMessageBox::Ok)->text(), caja->icon(),
             static_cast<int>(caja->buttons().size())};
    caja->button(QMessageBox::Ok)->click();
  });
  avisos.PonerPuntero(Avisos::Puntero::Ocupado);
  avisos.Mostrar("No se han especificado Destinatarios para este mensaje!!!",
                 "Aviso al operador!!!!", Avisos::Icono::Critico);
  EXPECT_EQ(QString("Aviso al operador!!!!"), vista.titulo);
  EXPECT_EQ(QString("No se han especificado Destinatarios para este mensaje!!!"), vista.texto);
  EXPECT_EQ(QString("Aceptar"), vista.boton);
  EXPECT_EQ(QMessageBox::Critical, vista.icono);
  EXPECT_EQ(1, vista.botones);
  ASSERT_NE(nullptr, QApplication::overrideCursor()) << "el puntero ocupado vuelve tras la caja";
  EXPECT_EQ(Qt::WaitCursor, QApplication::overrideCursor()->shape());
  avisos.PonerPuntero(Avisos::Puntero::Predeterminado);
  // Qt stacks override cursors, so a null after a single reset shows that the box left no extra
  // entry behind.
  EXPECT_EQ(nullptr, QApplication::overrideCursor());

  QTimer::singleShot(0, [&] {
    auto* caja = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(nullptr, caja);
    vista.titulo = caja->windowTitle();
    vista.icono = caja->icon();
    caja->button(QMessageBox::Ok)->click();
  });
  avisos.Mostrar("Error de inicio de sesión: x");
  EXPECT_EQ(QString("Cartero"), vista.titulo);
  EXPECT_EQ(QMessageBox::NoIcon, vista.icono);
}

TEST(UsarAvisosVentana, SoloConPantalla) {
  struct Caso {
    const char* nombre;
    const char* avisos;
    const char* display;
    const char* plataforma;
    bool ventana;
  };
  const Caso casos[] = {
      {"servidor sin pantalla", "", "", "", false},
      {"escritorio", "", ":0", "", true},
      {"escritorio con qt fuera de pantalla", "", ":0", "offscreen", false},
      {"forzar consola", "consola", ":0", "", false},
      {"forzar ventana", "ventana", "", "offscreen", true},
      {"forzar ventana sin donde mostrarla: se intenta", "ventana", "", "", true},
  };
  const QByteArray avisos = qgetenv("CARTERO_AVISOS"), display = qgetenv("DISPLAY"),
                   plataforma = qgetenv("QT_QPA_PLATFORM"), wayland = qgetenv("WAYLAND_DISPLAY");
  // A value inherited from a Wayland session could make the case without a screen look like a
  // desktop.
  qunsetenv("WAYLAND_DISPLAY");
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    qputenv("CARTERO_AVISOS", caso.avisos);
    qputenv("DISPLAY", caso.display);
    qputenv("QT_QPA_PLATFORM", caso.plataforma);
    EXPECT_EQ(caso.ventana, UsarAvisosVentana());
  }
  qputenv("CARTERO_AVISOS", avisos);
  qputenv("DISPLAY", display);
  qputenv("QT_QPA_PLATFORM", plataforma);
  if (!wayland.isEmpty()) qputenv("WAYLAND_DISPLAY", wayland);
}
