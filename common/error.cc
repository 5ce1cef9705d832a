/*
 * Builds the run-time errors, keeps the latest one and supplies standard texts and retry classes
 * for error numbers. A thrown ErrorEjecucion is copied by EstadoError::Guardar, so the state
 * outlives the exception.
 */
#include "common/error.h"

#include <cerrno>
#include <utility>

const QString kTextoErrorGenerico =
    QStringLiteral("Error definido por la aplicación o por un objeto");

// Members are initialised in the order of their declaration, so utf8_ is made from descripcion_
// after the parameter has been moved into it. Storing the bytes lets what() return a pointer that
// lasts as long as the object.
ErrorEjecucion::ErrorEjecucion(int numero, QString descripcion, ClaseFallo clase)
    : numero_(numero),
      descripcion_(std::move(descripcion)),
      clase_(clase),
      utf8_(descripcion_.toStdString()) {}

ErrorEjecucion ErrorDesbordamiento(const QString& que) {
  return ErrorEjecucion(kErrorDesbordamiento, QStringLiteral("Desbordamiento: %1").arg(que));
}

void EstadoError::Guardar(const ErrorEjecucion& error) {
  Numero = error.Numero();
  Descripcion = error.Descripcion();
  Clase = error.Clase();
}

// Assigning a fresh object restores the defaults declared in the struct, so a field added there is
// reset as well.
void EstadoError::Limpiar() { *this = EstadoError{}; }

QString TextoEstandarError(int numero) {
  struct Entrada {
    int numero;
    const char* texto;
  };
  static constexpr Entrada kTabla[] = {
      {5, "Llamada a procedimiento o argumento no válido"},
      {kErrorDesbordamiento, "Desbordamiento"},
      {7, "Memoria insuficiente"},
      {9, "El subíndice está fuera del intervalo"},
      {11, "División por cero"},
      {kErrorTiposNoCoinciden, "No coinciden los tipos"},
      {kErrorNombreArchivo, "Nombre o número de archivo incorrecto"},
      {kErrorArchivoNoEncontrado, "No se encontró el archivo"},
      {kErrorModoArchivo, "Modo de archivo incorrecto"},
      {kErrorArchivoYaAbierto, "El archivo ya está abierto"},
      {kErrorEntradaSalida, "Error de E/S en el dispositivo"},
      {58, "El archivo ya existe"},
      {kErrorComillasSinCerrar, "Campo entre comillas sin cerrar"},
      {kErrorDiscoLleno, "Disco lleno"},
      {kErrorEntradaPasadaFinal, "La entrada pasa del final del archivo"},
      {kErrorDemasiadosArchivos, "Demasiados archivos"},
      {68, "Dispositivo no disponible"},
      {kErrorPermisoDenegado, "Permiso denegado"},
      {kErrorAccesoRuta, "Error de acceso a la ruta o al archivo"},
      {kErrorRutaNoEncontrada, "No se ha encontrado la ruta de acceso"},
  };
  // A linear search; a number not in the table, such as kErrorConfiguracion (32000), gets the
  // generic text.
  for (const Entrada& entrada : kTabla) {
    if (entrada.numero == numero) return QString::fromUtf8(entrada.texto);
  }
  return kTextoErrorGenerico;
}

ClaseFallo ClaseErrorDisco(int error) {
  // The argument is an errno value, not one of the program's numbers: ENOSPC belongs here,
  // kErrorDiscoLleno does not.
  return error == ENOSPC || error == EDQUOT ? ClaseFallo::Temporal : ClaseFallo::Permanente;
}
