#include "listcleaner/frm_main.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QStringList>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <memory>

#include "common/disco.h"
#include "listcleaner/modo_lote.h"
#include "tests/support/archivos_prueba.h"
#include "tests/support/avisos_grabados.h"

namespace {

// The address is the fourth of 19 fields and the rest are filler. It is not quoted, so it must not
// contain a comma.
QByteArray Solicitud(const QByteArray& direccion) {
  return "alta,1,web," + direccion + ",5,6,7,8,9,10,11,12,13,14,15,16,17,18,19\r\n";
}

// A real window, off screen, over real files in a fresh current directory;
// the boxes are recorded and ending the program is only counted.
class Ventana : public ::testing::Test {
 protected:
  void SetUp() override {
    anterior_ = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    // The window works on the fixture's own `archivos_` and `avisos_`, so a test can look into
    // them after a click. The two functions capture `this`, so the window must not outlive the
    // fixture.
    ventana_ = std::make_unique<FrmMain>(ServiciosVentana{
        archivos_, avisos_, [this] { ++terminaciones_; }, [this] { return Reloj(); }});
    ventana_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ventana_.get()));
  }
  void TearDown() override {
    // The window goes first, while the directory and the services it uses still exist. Then the
    // process leaves the temporary directory, which is deleted with the fixture.
    ventana_.reset();
    QDir::setCurrent(anterior_);
  }

  FrmMain& Frm() { return *ventana_; }
  template <typename Control>
  Control* Buscar(const char* nombre) {
    // Null when no child has both that name and that type.
    return ventana_->findChild<Control*>(QString::fromLatin1(nombre));
  }
  void Nombres(const QString& solicitudes, const QString& direcciones) {
    Frm().Txtfields[0]->setText(solicitudes);
    Frm().Txtfields[1]->setText(direcciones);
  }
  std::chrono::steady_clock::time_point Reloj() {
    // The hook runs before the time moves. With `avance_` at its initial zero the clock stands
    // still, so a pass never sees time go by.
    if (alMirarElReloj_) alMirarElReloj_();
    return ahora_ += avance_;
  }

  // QApplication keeps references to `argc_` and `argv_`, so they are declared before it and
  // outlive it. The order matters further down as well: `archivos_` comes after the `disco_` it is
  // built on, and `ventana_` is last, so it is created after the application and destroyed before
  // it.
  int argc_ = 1;
  char nombre_[8] = "prueba";
  char* argv_[2] = {nombre_, nullptr};
  QApplication aplicacion_{argc_, argv_};
  QTemporaryDir dir_;
  QString anterior_;
  DiscoReal disco_;
  ArchivosSecuenciales archivos_{disco_};
  AvisosGrabados avisos_;
  int terminaciones_ = 0;
  std::chrono::steady_clock::time_point ahora_{};
  std::chrono::steady_clock::duration avance_{};
  std::function<void()> alMirarElReloj_;
  std::unique_ptr<FrmMain> ventana_;
};

}  // namespace

TEST(TwipsAPixeles, QuinceTwipsPorPixel) {
  EXPECT_EQ(0, TwipsAPixeles(0));
  EXPECT_EQ(1, TwipsAPixeles(15));
  // 7260 / 15 = 484 and 2475 / 15 = 165, the window's size in the next test.
  EXPECT_EQ(484, TwipsAPixeles(7260));
  EXPECT_EQ(165, TwipsAPixeles(2475));
  EXPECT_EQ(193, TwipsAPixeles(2895));
}

TEST_F(Ventana, ControlesComoLaTabla) {
  EXPECT_EQ(QStringLiteral("Programa para Vandrel"), Frm().windowTitle());
  EXPECT_EQ(QSize(484, 165), Frm().size()) << "7260 x 2475 twips";

  struct Caso {
    const char* nombre;
    const char* clase;
    QString texto;
    QRect twips;
  };
  // The rectangles are x, y, width and height in twips. The numbers are all multiples of 15, so
  // the division below is exact: 3240, 360, 3975, 285 becomes 216, 24, 265, 19.
  const Caso casos[] = {
      {"Label1_0", "QLabel", "Archivo con Solicitud para Remover:", {120, 360, 2895, 255}},
      {"Label1_1", "QLabel", "Archivo con Direcciones de Correo:", {120, 960, 2895, 255}},
      {"Txtfields_0", "QLineEdit", "export.csv", {3240, 360, 3975, 285}},
      {"Txtfields_1", "QLineEdit", "fenquirado.mml", {3240, 960, 3975, 285}},
      {"CmdEjecutar", "QPushButton", "Ejecutar", {4440, 1440, 2535, 375}},
      {"LblMensaje", "QLabel", ".", {360, 1440, 3735, 255}},
      {"LblMuestra", "QLabel", "0", {360, 1800, 3735, 255}},
      {"LblRemovidos", "QLabel", "0", {360, 2160, 3735, 255}},
      {"CmdCancelar", "QPushButton", "Cancelar", {4440, 2040, 2535, 375}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    auto* control = Buscar<QWidget>(caso.nombre);
    ASSERT_NE(nullptr, control);
    // The search above accepts any widget with the name, so the exact class is checked apart.
    EXPECT_STREQ(caso.clase, control->metaObject()->className());
    const QRect esperado(caso.twips.x() / 15, caso.twips.y() / 15, caso.twips.width() / 15,
                         caso.twips.height() / 15);
    EXPECT_EQ(esperado, control->geometry());
    EXPECT_TRUE(control->isVisible());

    // The text shows whole inside the control, frame and margins apart.
    QString texto;
    int margen = 0;
    if (auto* etiqueta = qobject_cast<QLabel*>(control)) {
      texto = etiqueta->text();
    } else if (auto* caja = qobject_cast<QLineEdit*>(control)) {
      texto = caja->text();
      margen = control->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, control) + 1;
    } else if (auto* boton = qobject_cast<QPushButton*>(control)) {
      texto = boton->text();
      // A default button would be pressed by Intro in a dialog, which a later test rules out by
      // sending the keys.
      EXPECT_FALSE(boton->isDefault());
      EXPECT_FALSE(boton->autoDefault());
      margen = control->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, control);
    }
    EXPECT_EQ(caso.texto, texto);
    const QFontMetrics medidas(control->font());
    EXPECT_LE(medidas.horizontalAdvance(texto) + 2 * margen, control->width());
    // Controls with a margin need two pixels more above and below the text; labels need none.
    EXPECT_LE(medidas.height() + 2 * (margen > 0 ? 2 : 0), control->height());
  }
  EXPECT_EQ(Frm().Label1[0], Buscar<QLabel>("Label1_0"));
  EXPECT_EQ(Frm().Txtfields[1], Buscar<QLineEdit>("Txtfields_1"));

  // Tab goes through the boxes and the buttons in the table's order.
  QStringList orden;
  QWidget* actual = Frm().Txtfields[0];
  // The focus chain is a ring that also passes through widgets Tab does not stop at. The policy
  // filters those out, and the loop ends on coming back to the first box.
  do {
    if (actual->focusPolicy() & Qt::TabFocus) orden << actual->objectName();
    actual = actual->nextInFocusChain();
  } while (actual != Frm().Txtfields[0]);
  EXPECT_EQ(QStringList({"Txtfields_0", "Txtfields_1", "CmdEjecutar", "CmdCancelar"}), orden);
}

TEST_F(Ventana, IntroYEscapeNoPulsanNingunBoton) {
  Frm().Txtfields[0]->setFocus();
  // The boxes still hold the default names, so if a key started a pass, its error box would be
  // recorded; if one pressed "Cancelar", the ending would be counted.
  QTest::keyClick(Frm().Txtfields[0], Qt::Key_Return);
  QTest::keyClick(Frm().Txtfields[0], Qt::Key_Enter);
  QTest::keyClick(&Frm(), Qt::Key_Escape);
  EXPECT_TRUE(avisos_.Cajas.empty()) << "ningún pase con export.csv, que no existe";
  EXPECT_EQ(0, terminaciones_);
  EXPECT_TRUE(Frm().isVisible());
}

TEST_F(Ventana, EjecutarSeparaIgualQueElModoSinVentana) {
  const QByteArray solicitudes = Solicitud(" ANA@X ") + Solicitud("jos\xE9@x");
  const QByteArray direcciones = "luis@x\r\nana@x\r\nJOS\xC9@X\r\npepe@x\r\n";
  EscribirArchivo(QStringLiteral("pedidos.csv"), solicitudes);
  EscribirArchivo(QStringLiteral("lista.mml"), direcciones);
  // The spaces around the names are deliberate: the files were created without them, so the window
  // has to trim what it reads from the boxes.
  Nombres(QStringLiteral(" pedidos.csv"), QStringLiteral("lista.mml "));
  QTest::mouseClick(Frm().CmdEjecutar, Qt::LeftButton);

  EXPECT_EQ(QStringLiteral("4 de 4"), Frm().LblMuestra->text());
  EXPECT_EQ(QStringLiteral("2"), Frm().LblRemovidos->text());
  // This label is left with the last address of the list, which here is one that stays.
  EXPECT_EQ(QStringLiteral("pepe@x"), Frm().LblMensaje->text());
  ASSERT_EQ(1u, avisos_.Cajas.size());
  EXPECT_EQ(QStringLiteral("Termineee!!!"), avisos_.Cajas[0].Texto);
  EXPECT_EQ(QStringLiteral("Cartero"), avisos_.Cajas[0].Titulo);
  // With 1 as the next free number, the pass has left no file open.
  EXPECT_EQ(1, archivos_.SiguienteLibre());
  const QByteArray nuevas = LeerArchivo(QStringLiteral("Nuevo_lista.mml"));
  const QByteArray removidas = LeerArchivo(QStringLiteral("Removido_lista.mml"));
  // Both outputs keep the order of the list, and a removed address keeps the list's spelling:
  // `ana@x` although the request says `ANA@X`.
  EXPECT_EQ(QByteArray("luis@x\r\npepe@x\r\n"), nuevas);
  EXPECT_EQ(QByteArray("ana@x\r\nJOS\xC9@X\r\n"), removidas);

  QTemporaryDir otro;
  // The batch pass writes files with the same names, so it runs in another directory; otherwise
  // the checks at the end could read what the window wrote.
  ASSERT_TRUE(QDir::setCurrent(otro.path()));
  EscribirArchivo(QStringLiteral("pedidos.csv"), solicitudes);
  EscribirArchivo(QStringLiteral("lista.mml"), direcciones);
  DiscoReal disco;
  ArchivosSecuenciales archivos(disco);
  AvisosGrabados avisos;
  SalidaLote salida;
  std::FILE* nulo = std::fopen("/dev/null", "w");
  salida.Progreso = salida.Resumen = nulo;
  EXPECT_EQ(kSalidaBien, EjecutarLote(QStringLiteral(" pedidos.csv"), QStringLiteral("lista.mml "),
                                      archivos, avisos, salida));
  std::fclose(nulo);
  EXPECT_EQ(nuevas, LeerArchivo(QStringLiteral("Nuevo_lista.mml")));
  EXPECT_EQ(removidas, LeerArchivo(QStringLiteral("Removido_lista.mml")));
}

TEST_F(Ventana, CancelarAMitadDelPaseNoEscribeNadaYTermina) {
  QByteArray direcciones;
  for (int i = 0; i < 5000; ++i) direcciones += "d" + QByteArray::number(i) + "\r\n";
  // With earlier outputs, and without: none of them is made.
  for (const bool previas : {true, false}) {
    SCOPED_TRACE(previas ? "con salidas previas" : "sin salidas previas");
    TearDown();
    SetUp();
    for (const QString& nombre : QDir().entryList(QDir::Files | QDir::Hidden)) {
      ASSERT_TRUE(QFile::remove(nombre));
    }
    avisos_.Cajas.clear();
    terminaciones_ = 0;
    EscribirArchivo(QStringLiteral("export.csv"), Solicitud("d7") + Solicitud("D4000"));
    EscribirArchivo(QStringLiteral("fenquirado.mml"), direcciones);
    QStringList esperados = {"export.csv", "fenquirado.mml"};
    if (previas) {
      EscribirArchivo(QStringLiteral("Nuevo_fenquirado.mml"), "viejo\r\n");
      EscribirArchivo(QStringLiteral("Removido_fenquirado.mml"), "previo\r\n");
      esperados << "Nuevo_fenquirado.mml"
                << "Removido_fenquirado.mml";
    }

    // Every look at the clock finds a second gone, so the pass hands over to
    // the window at every chance. Once the labels move, "Ejecutar" is clicked
    // again (to be ignored), then "Cancelar".
    avance_ = std::chrono::seconds(1);
    bool pulsados = false;
    alMirarElReloj_ = [&] {
      if (pulsados || Frm().LblMuestra->text() == QStringLiteral("0")) return;
      pulsados = true;
      QMetaObject::invokeMethod(Frm().CmdEjecutar, &QPushButton::click, Qt::QueuedConnection);
      QMetaObject::invokeMethod(Frm().CmdCancelar, &QPushButton::click, Qt::QueuedConnection);
    };
    QTest::mouseClick(Frm().CmdEjecutar, Qt::LeftButton);
    alMirarElReloj_ = nullptr;

    EXPECT_EQ(1, terminaciones_);
    EXPECT_TRUE(avisos_.Cajas.empty()) << "ni «Termineee!!!» ni un segundo pase que falle";
    EXPECT_EQ(1, archivos_.SiguienteLibre()) << "todo cerrado";
    const QStringList muestra = Frm().LblMuestra->text().split(QStringLiteral(" de "));
    ASSERT_EQ(2, muestra.size());
    EXPECT_EQ(QStringLiteral("5000"), muestra[1]);
    EXPECT_GT(muestra[0].toInt(), 0);
    EXPECT_LT(muestra[0].toInt(), 5000);
    if (previas) {
      EXPECT_EQ(QByteArray("viejo\r\n"), LeerArchivo(QStringLiteral("Nuevo_fenquirado.mml")));
      EXPECT_EQ(QByteArray("previo\r\n"), LeerArchivo(QStringLiteral("Removido_fenquirado.mml")));
    }
    EXPECT_EQ(esperados,
              QDir().entryList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase))
        << "ni salidas nuevas ni temporales";
  }
}

// After an error the window kept the pass's files open, so a second
// "Ejecutar" with the same names failed with 55 until the program was
// restarted.
TEST_F(Ventana, TrasUnErrorOtroEjecutarFunciona) {
  EscribirArchivo(QStringLiteral("fenquirado.mml"), "a@x\r\nb@x\r\n");
  QTest::mouseClick(Frm().CmdEjecutar, Qt::LeftButton);
  ASSERT_EQ(1u, avisos_.Cajas.size());
  EXPECT_EQ(QStringLiteral("53"), avisos_.Cajas[0].Texto) << "export.csv no existe";
  EXPECT_EQ(QStringLiteral("Oops!! Que paso??? "), avisos_.Cajas[0].Titulo);
  EXPECT_EQ(Avisos::Icono::Critico, avisos_.Cajas[0].Icono);
  EXPECT_EQ(1, archivos_.SiguienteLibre());
  // Nor did the failed pass leave an empty removed-address file behind.
  EXPECT_FALSE(QFile::exists(QStringLiteral("Removido_fenquirado.mml")));
  EXPECT_FALSE(QFile::exists(QStringLiteral("Nuevo_fenquirado.mml")));

  EscribirArchivo(QStringLiteral("export.csv"), Solicitud("B@X"));
  QTest::mouseClick(Frm().CmdEjecutar, Qt::LeftButton);
  ASSERT_EQ(2u, avisos_.Cajas.size());
  EXPECT_EQ(QStringLiteral("Termineee!!!"), avisos_.Cajas[1].Texto);
  EXPECT_EQ(QStringLiteral("2 de 2"), Frm().LblMuestra->text());
  EXPECT_EQ(QByteArray("a@x\r\n"), LeerArchivo(QStringLiteral("Nuevo_fenquirado.mml")));
  EXPECT_EQ(QByteArray("b@x\r\n"), LeerArchivo(QStringLiteral("Removido_fenquirado.mml")));
}

TEST_F(Ventana, CancelarOCerrarCierranLosArchivosYTerminan) {
  struct Caso {
    const char* nombre;
    std::function<void(FrmMain&)> accion;
  };
  const Caso casos[] = {
      {"Cancelar", [](FrmMain& frm) { QTest::mouseClick(frm.CmdCancelar, Qt::LeftButton); }},
      {"cerrar la ventana", [](FrmMain& frm) { frm.close(); }},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    // Each case needs a new window, so the fixture is restarted by hand, in this order: `SetUp`
    // notes the current directory, which must be the original one again by then. Files, boxes and
    // counters are not renewed, hence the reset of `terminaciones_` at the end of the loop.
    TearDown();
    SetUp();
    // Whatever is open when the program ends is closed, and what was
    // written to it reaches the disk.
    const int abierto =
        archivos_.AbrirLibre(QStringLiteral("abierto.txt"), ArchivosSecuenciales::Modo::Escritura);
    // Nothing here closes the file: the window has to do it on ending, and the line must then be
    // found on disk.
    archivos_.EscribirLinea(abierto, "pendiente");

    caso.accion(Frm());
    EXPECT_EQ(1, terminaciones_);
    EXPECT_EQ(1, archivos_.SiguienteLibre());
    EXPECT_EQ(QByteArray("pendiente\r\n"), LeerArchivo(QStringLiteral("abierto.txt")));
    EXPECT_TRUE(avisos_.Cajas.empty()) << "sin preguntar";
    terminaciones_ = 0;
  }
}

// The note joins what it has to say in one text, which can take more lines
// than the window used to grow by: the last of them, the count of requests
// that remove nobody, was cut off.
TEST_F(Ventana, AvisoSeMuestraEntero) {
  struct Caso {
    const char* nombre;
    QByteArray solicitudes;
    QString direcciones;
  };
  const Caso casos[] = {
      {"una nota", Solicitud("jos\xC3\xA9@x"), QStringLiteral("lista.mml")},
      {"dos notas", Solicitud("jos\xC3\xA9@x") + Solicitud("\xC5\x82ukasz@x"),
       QStringLiteral("lista.mml")},
      {"dos notas y un nombre largo", Solicitud("jos\xC3\xA9@x") + Solicitud("\xC5\x82ukasz@x"),
       QStringLiteral("suscriptores del boletín de la asociación de vecinos, copia de enero.mml")},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EscribirArchivo(QStringLiteral("pedidos.csv"), caso.solicitudes);
    EscribirArchivo(caso.direcciones, "Jos\xE9@x\r\nana@x\r\n");
    Nombres(QStringLiteral("pedidos.csv"), caso.direcciones);
    QTest::mouseClick(Frm().CmdEjecutar, Qt::LeftButton);
    ASSERT_EQ(QStringLiteral("Termineee!!!"), avisos_.Cajas.back().Texto);
    QLabel* aviso = Frm().LblAviso;
    ASSERT_TRUE(aviso->isVisible());
    EXPECT_TRUE(aviso->text().startsWith(QStringLiteral("«pedidos.csv» está en UTF-8")))
        << aviso->text().toStdString();
    EXPECT_GE(aviso->height(), aviso->heightForWidth(aviso->width())) << "todas sus líneas";
    EXPECT_GE(aviso->y(), Frm().LblRemovidos->geometry().bottom());
    EXPECT_LE(aviso->geometry().bottom(), Frm().height()) << "la ventana crece";
  }
  EXPECT_GT(Frm().LblAviso->height(), 2 * QFontMetrics(Frm().LblAviso->font()).lineSpacing())
      << "el último caso ocupa más de dos líneas";

  // Files that agree: the window is back to its size.
  EscribirArchivo(QStringLiteral("pedidos.csv"), Solicitud("ana@x"));
  QTest::mouseClick(Frm().CmdEjecutar, Qt::LeftButton);
  EXPECT_FALSE(Frm().LblAviso->isVisible());
  EXPECT_EQ(QSize(484, 165), Frm().size());
}

// The note on the two files' encodings and the field limits, in the window
// and in the batch mode alike.
TEST_F(Ventana, AvisoDeCodificacionYDireccionDemasiadoLargaComoElModoSinVentana) {
  const QString aviso = QStringLiteral(
      "«lista.mml» está en UTF-8 y «pedidos.csv» en Windows-1252: se compararon por su texto, "
      "cada uno en su codificación");
  EscribirArchivo(QStringLiteral("pedidos.csv"), Solicitud("jos\xE9@x"));
  EscribirArchivo(QStringLiteral("lista.mml"), "JOS\xC3\x89@X\r\nana@x\r\n");
  Nombres(QStringLiteral("pedidos.csv"), QStringLiteral("lista.mml"));
  QTest::mouseClick(Frm().CmdEjecutar, Qt::LeftButton);
  ASSERT_EQ(1u, avisos_.Cajas.size());
  EXPECT_EQ(QStringLiteral("Termineee!!!"), avisos_.Cajas[0].Texto);
  EXPECT_EQ(QStringLiteral("2 de 2"), Frm().LblMuestra->text());
  EXPECT_EQ(QStringLiteral("1"), Frm().LblRemovidos->text()) << "José, en las dos codificaciones";
  EXPECT_EQ(QByteArray("JOS\xC3\x89@X\r\n"), LeerArchivo(QStringLiteral("Removido_lista.mml")));
  EXPECT_TRUE(Frm().LblAviso->isVisible());
  EXPECT_EQ(aviso, Frm().LblAviso->text());
  EXPECT_GE(Frm().LblAviso->y(), Frm().LblRemovidos->geometry().bottom());
  EXPECT_LE(Frm().LblAviso->geometry().bottom(), Frm().height()) << "la ventana crece";

  // The same files in batch mode: the note is one line of standard error.
  auto lote = [](const char* solicitudes, const char* direcciones, QByteArray& errores) {
    DiscoReal disco;
    ArchivosSecuenciales archivos(disco);
    AvisosGrabados avisos;
    SalidaLote salida;
    std::FILE* progreso = std::tmpfile();
    std::FILE* nulo = std::fopen("/dev/null", "w");
    salida.Progreso = progreso;
    salida.Resumen = nulo;
    const int estado = EjecutarLote(QString::fromUtf8(solicitudes), QString::fromUtf8(direcciones),
                                    archivos, avisos, salida);
    std::rewind(progreso);
    char trozo[4096];
    errores.clear();
    while (const size_t leidos = std::fread(trozo, 1, sizeof trozo, progreso)) {
      errores.append(trozo, static_cast<qsizetype>(leidos));
    }
    std::fclose(progreso);
    std::fclose(nulo);
    return estado;
  };
  QByteArray errores;
  EXPECT_EQ(kSalidaBien, lote("pedidos.csv", "lista.mml", errores));
  EXPECT_EQ("cartero-limpiar: " + aviso.toUtf8() + "\n", errores);

  // A pass whose files agree hides the note again.
  EscribirArchivo(QStringLiteral("pedidos.csv"), Solicitud("jos\xC3\xA9@x"));
  QTest::mouseClick(Frm().CmdEjecutar, Qt::LeftButton);
  EXPECT_FALSE(Frm().LblAviso->isVisible());
  EXPECT_EQ(QSize(484, 165), Frm().size());

  // An address past 64 KiB: error 6 in both, nothing written.
  const QByteArray nuevo = LeerArchivo(QStringLiteral("Nuevo_lista.mml"));
  const QByteArray removido = LeerArchivo(QStringLiteral("Removido_lista.mml"));
  EscribirArchivo(QStringLiteral("lista.mml"), "a@x\r\n" + QByteArray(64 * 1024 + 1, 'a'));
  QTest::mouseClick(Frm().CmdEjecutar, Qt::LeftButton);
  ASSERT_EQ(3u, avisos_.Cajas.size());
  EXPECT_EQ(QStringLiteral("6"), avisos_.Cajas[2].Texto);
  EXPECT_EQ(nuevo, LeerArchivo(QStringLiteral("Nuevo_lista.mml")));
  EXPECT_EQ(removido, LeerArchivo(QStringLiteral("Removido_lista.mml")));
  EXPECT_EQ(kSalidaFallo, lote("pedidos.csv", "lista.mml", errores));
  EXPECT_TRUE(errores.startsWith(
      "cartero-limpiar: Desbordamiento: la dirección de la línea 2 de «lista.mml» pasa de 64 "
      "KiB\n"))
      << errores.toStdString();
  EXPECT_EQ(nuevo, LeerArchivo(QStringLiteral("Nuevo_lista.mml")));
  EXPECT_EQ(removido, LeerArchivo(QStringLiteral("Removido_lista.mml")));
}
