#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <string>
#include <utility>

// Numbers of the run-time errors that the program itself raises. The mail
// component has a range of its own (mail/errores_correo.h).
constexpr int kErrorDesbordamiento = 6;        // a 16-bit position overflowed
constexpr int kErrorTiposNoCoinciden = 13;     // a value of the wrong kind
constexpr int kErrorNombreArchivo = 52;        // bad file name or number
constexpr int kErrorArchivoNoEncontrado = 53;  // no such file
constexpr int kErrorModoArchivo = 54;          // read from a file open for writing, or the reverse
constexpr int kErrorArchivoYaAbierto = 55;     // opened for writing while open
constexpr int kErrorEntradaSalida = 57;        // the device failed a read or write
constexpr int kErrorComillasSinCerrar = 59;    // a quoted field that never closes
constexpr int kErrorDiscoLleno = 61;           // no space left for a write
constexpr int kErrorEntradaPasadaFinal = 62;   // read past the end of a file
constexpr int kErrorDemasiadosArchivos = 67;   // the system's open-file limit
constexpr int kErrorPermisoDenegado = 70;      // the system refused access
constexpr int kErrorAccesoRuta = 75;           // a path that cannot be opened
constexpr int kErrorRutaNoEncontrada = 76;     // a directory of the path is missing
constexpr int kErrorConfiguracion = 32000;     // the profile is missing a setting or is malformed

// Whether retrying the same operation later may succeed. Callers use it to tell
// their own caller to try again (a busy server) or to give up (a bad address).
enum class ClaseFallo { Permanente, Temporal };

// A run-time error: a number and a Spanish description that names the cause.
// Thrown by the operation that fails and caught by the nearest routine with a
// failure mode (see ContinuarTrasFallos and ManejadorPropio below).
class ErrorEjecucion : public std::exception {
 public:
  ErrorEjecucion(int numero, QString descripcion, ClaseFallo clase = ClaseFallo::Permanente);

  int Numero() const { return numero_; }
  const QString& Descripcion() const { return descripcion_; }
  ClaseFallo Clase() const { return clase_; }
  const char* what() const noexcept override { return utf8_.c_str(); }

 private:
  int numero_;
  QString descripcion_;
  ClaseFallo clase_;
  std::string utf8_;
};

// Whether a failed write to a file (an errno value) may pass if retried: a
// full disk, no inodes left or an exhausted quota can be freed; anything else
// needs someone to act.
ClaseFallo ClaseErrorDisco(int error);

// Shorthand for the overflow of a 16-bit position; `que` says what overflowed.
ErrorEjecucion ErrorDesbordamiento(const QString& que);

// The most recent failure. Number 0 means none; an operation that succeeds
// leaves it as it is.
struct EstadoError {
  int Numero = 0;
  QString Descripcion;
  ClaseFallo Clase = ClaseFallo::Permanente;

  bool HayFallo() const { return Numero != 0; }
  void Guardar(const ErrorEjecucion& error);
  void Limpiar();
};

// Runs one statement of a failure mode: true when it completed; when it
// fails, `alFallar` gets the failure (and may throw to leave the routine)
// and the result is false.
template <typename Sentencia, typename AlFallar>
bool IntentarSentencia(Sentencia&& sentencia, AlFallar&& alFallar) {
  try {
    std::forward<Sentencia>(sentencia)();
    return true;
  } catch (const ErrorEjecucion& error) {
    std::forward<AlFallar>(alFallar)(error);
    return false;
  }
}

// Continue-past-failures mode. Entering it (constructing one) clears the error
// state; each statement run through it is abandoned when it fails, its failure
// is kept in the error state and execution goes on with the next statement:
//
//   ContinuarTrasFallos sentencia(estado);
//   sentencia([&] { mensajes.Escribir(19, int32_t{-1}); });
class ContinuarTrasFallos {
 public:
  explicit ContinuarTrasFallos(EstadoError& estado) : estado_(estado) { estado_.Limpiar(); }

  // Returns true when the statement completed without a failure.
  template <typename Sentencia>
  bool operator()(Sentencia&& sentencia) {
    return IntentarSentencia(std::forward<Sentencia>(sentencia),
                             [this](const ErrorEjecucion& error) { estado_.Guardar(error); });
  }

 private:
  EstadoError& estado_;
};

// Own-handler mode: the routine's handler decides, per failure, to resume with
// the next statement or to leave the routine.
//
//   ManejadorPropio manejador([&](const ErrorEjecucion& e) {
//     if (e.Numero() == kErrorEntradaPasadaFinal) return ManejadorPropio::Decision::Reanudar;
//     Informar(e);
//     return ManejadorPropio::Decision::Salir;
//   });
//   manejador.Ejecutar([&](ManejadorPropio& sentencia) {
//     sentencia([&] { ... });   // a failure here goes to the handler
//   });
//
// A failure raised directly in the body, outside a statement, goes to the
// handler too and always leaves the routine.
class ManejadorPropio {
 public:
  enum class Decision { Reanudar, Salir };

  explicit ManejadorPropio(std::function<Decision(const ErrorEjecucion&)> decidir)
      : decidir_(std::move(decidir)) {}

  // Runs the routine's body. Returns false when the handler left the routine.
  template <typename Cuerpo>
  bool Ejecutar(Cuerpo&& cuerpo) {
    try {
      std::forward<Cuerpo>(cuerpo)(*this);
      return true;
    } catch (const Abandono&) {
      return false;
    } catch (const ErrorEjecucion& error) {
      decidir_(error);
      return false;
    }
  }

  // Runs one statement. Returns true when it completed, false when it failed
  // and the handler chose to resume with the next statement.
  template <typename Sentencia>
  bool operator()(Sentencia&& sentencia) {
    return IntentarSentencia(std::forward<Sentencia>(sentencia),
                             [this](const ErrorEjecucion& error) {
                               if (decidir_(error) != Decision::Reanudar) throw Abandono{};
                             });
  }

 private:
  struct Abandono {};
  std::function<Decision(const ErrorEjecucion&)> decidir_;
};

// The standard message text for an error number, or the generic text for an
// error defined by an application or object when the table does not hold it.
QString TextoEstandarError(int numero);
extern const QString kTextoErrorGenerico;
