#pragma once

#include <QString>
#include <memory>

class QApplication;

// The application's title, used by every message box that is given none.
extern const QString kTituloAplicacion;

// How the program tells the operator something: modal message boxes with a
// single OK button, and the mouse pointer.
class Avisos {
 public:
  enum class Icono { Ninguno, Critico };
  enum class Puntero { Predeterminado, Ocupado };

  virtual ~Avisos() = default;
  // Shows the box and returns once the operator has confirmed it. An empty
  // `titulo` stands for kTituloAplicacion.
  virtual void Mostrar(const QString& texto, const QString& titulo = {},
                       Icono icono = Icono::Ninguno) = 0;
  virtual void PonerPuntero(Puntero puntero) = 0;
};

// One line on standard error per box: `<title>: <text>`, line ends in the text
// turned into spaces. The pointer has no console form.
class AvisosConsola : public Avisos {
 public:
  void Mostrar(const QString& texto, const QString& titulo, Icono icono) override;
  void PonerPuntero(Puntero) override {}
};

// QMessageBox and Qt's override cursor. Needs a QApplication.
class AvisosVentana : public Avisos {
 public:
  void Mostrar(const QString& texto, const QString& titulo, Icono icono) override;
  void PonerPuntero(Puntero puntero) override;

 private:
  bool ocupado_ = false;
};

// Which face a run uses: CARTERO_AVISOS=consola or =ventana forces one;
// otherwise the window face when a display is there (DISPLAY or
// WAYLAND_DISPLAY, and no off-screen Qt platform), the console face when not,
// so that a mailer started on a server never waits for a box nobody can see.
bool UsarAvisosVentana();

// The message box service of a run that shows no window of its own. Creates
// the QApplication that the window face needs, and owns it.
class ServicioAvisos {
 public:
  ServicioAvisos(int& argc, char** argv);
  ~ServicioAvisos();
  ServicioAvisos(const ServicioAvisos&) = delete;
  ServicioAvisos& operator=(const ServicioAvisos&) = delete;

  Avisos& avisos() { return *avisos_; }

 private:
  std::unique_ptr<QApplication> aplicacion_;
  std::unique_ptr<Avisos> avisos_;
};

// The standard report of an unhandled error: a box with the application's
// title, the critical-stop icon, and the error's number and description. The
// caller ends the program after it.
void InformarErrorNoControlado(Avisos& avisos, int numero, const QString& descripcion);
