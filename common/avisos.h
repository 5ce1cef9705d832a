#pragma once

#include <QString>
#include <memory>

class Pantalla;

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
  // The cause behind a box just shown, for whoever reads the program's
  // standard error (a terminal, or the journal of a caller run as a service):
  // one line `<program>: <descripcion>` there, whatever the face of the
  // boxes. Line ends become spaces and other control characters (a server's
  // reply may hold any) are shown escaped (EscaparControles).
  virtual void Detallar(const QString& descripcion);
};

// One line on standard error per box: `<title>: <text>`, line ends in the
// text turned into spaces and other control characters shown escaped
// (EscaparControles). The pointer has no console form.
class AvisosConsola : public Avisos {
 public:
  void Mostrar(const QString& texto, const QString& titulo, Icono icono) override;
  void PonerPuntero(Puntero) override {}
};

// Whether a run should try the window face: CARTERO_AVISOS=consola or
// =ventana forces the answer; otherwise yes when a display is named (DISPLAY
// or WAYLAND_DISPLAY, and no off-screen Qt platform), so that a mailer started
// on a server never waits for a box nobody can see. Trying can still fail
// (see ServicioAvisos).
bool UsarAvisosVentana();

// The message box service of a run that shows no window of its own. Opens a
// display through the window module when UsarAvisosVentana() says so and
// owns it; when the module is missing or no display can be opened (a stale
// DISPLAY inherited by a cron job, a Wayland socket without Qt's plugin) it
// falls back to the console face and goes on. A fallback that
// CARTERO_AVISOS=ventana asked to avoid is said in one line on standard error,
// behind `programa`.
class ServicioAvisos {
 public:
  ServicioAvisos(int& argc, char** argv, const char* programa);
  ~ServicioAvisos();
  ServicioAvisos(const ServicioAvisos&) = delete;
  ServicioAvisos& operator=(const ServicioAvisos&) = delete;

  Avisos& avisos() { return *avisos_; }

 private:
  std::unique_ptr<Pantalla> pantalla_;
  AvisosConsola consola_;
  Avisos* avisos_ = &consola_;
};

// The standard report of an unhandled error: a box with the application's
// title, the critical-stop icon, and the error's number and description. The
// caller ends the program after it.
void InformarErrorNoControlado(Avisos& avisos, int numero, const QString& descripcion);
