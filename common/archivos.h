#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <map>
#include <memory>
#include <vector>

#include "common/disco.h"

// The longest line LeerLinea reads: room for a body line of tens of
// megabytes, and a bound for a file that never ends its line (a single line
// of gigabytes), which would otherwise fill the memory.
constexpr qsizetype kLongitudMaximaLinea = qsizetype{64} << 20;

// Sequential text files under file numbers, as the program's routines use
// them: opened under the next free number, read by lines or by comma-separated
// fields, written by lines ending in CR LF, closed one by one or all at once.
// Content is 8-bit text (see DecodificarAnsi); these routines hand out bytes.
//
// Failures are ErrorEjecucion: 52 for a number that is not open (or already in
// use when opening), 55 for opening for writing or appending a file that is
// already open, 62 for reading past the end, and those of Disco.
class ArchivosSecuenciales {
 public:
  enum class Modo { Lectura, Escritura, Anexar };

  explicit ArchivosSecuenciales(Disco& disco);
  ~ArchivosSecuenciales();
  ArchivosSecuenciales(const ArchivosSecuenciales&) = delete;
  ArchivosSecuenciales& operator=(const ArchivosSecuenciales&) = delete;

  // The lowest positive number not in use.
  int SiguienteLibre() const;
  void Abrir(int numero, const QString& ruta, Modo modo);
  // Opens under the next free number and returns it.
  int AbrirLibre(const QString& ruta, Modo modo);

  // True when nothing is left to read in a file open for reading.
  bool Fin(int numero);

  // Reads the next line without its line end. A line ends at CR, at CR LF or
  // at a lone LF; a last line without line end is read like any other. A
  // line longer than kLongitudMaximaLinea raises the overflow error (6),
  // naming the file, before more than that is held in memory.
  QByteArray LeerLinea(int numero);

  // Reads the next comma-separated field, consuming the comma or the line end
  // that closes it. Spaces in front of a field are skipped, and so are spaces
  // behind an unquoted one. A field in double quotation marks may hold commas
  // and line ends; a doubled quotation mark inside it stands for one, and the
  // enclosing marks are not part of the value. Fields are read without regard
  // to lines: a blank line is one empty field.
  QByteArray LeerCampo(int numero);

  // Reads the next fields as LeerCampo would, up to `maximo` of them, and
  // appends them to `campos`: at least one unless nothing is left to read,
  // which is no error here. The views point into the file's buffer and stay
  // valid until the next read from, or the closing of, that file.
  void LeerCampos(int numero, std::vector<QByteArrayView>& campos, qsizetype maximo);

  // Reads on and returns how many fields LeerCampo would have read from what
  // it went over: a buffer's worth at most, so that a caller can look up
  // between calls; 0 only at the end of the file.
  qint64 ContarCampos(int numero);

  // Writes `linea` followed by CR LF to a file open for writing or appending.
  void EscribirLinea(int numero, QByteArrayView linea);
  // The same for each of `lineas`, in order.
  void EscribirLineas(int numero, const std::vector<QByteArrayView>& lineas);

  // Closing flushes what was written. Closing a number that is not open does
  // nothing, so a close-all after a partial failure is always safe.
  void Cerrar(int numero);
  void CerrarTodos();

  bool EstaAbierto(int numero) const;

  // True when the two paths name the same file (see Disco::Identidad).
  bool MismoArchivo(const QString& una, const QString& otra);

 private:
  struct Archivo;
  Archivo& Obtener(int numero);

  Disco& disco_;
  std::map<int, std::unique_ptr<Archivo>> abiertos_;
};
