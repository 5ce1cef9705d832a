#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <initializer_list>
#include <map>
#include <memory>
#include <vector>

#include "common/disco.h"

// The longest line LeerLinea reads: room for a body line of tens of
// megabytes, and a bound for a file that never ends its line (a single line
// of gigabytes), which would otherwise fill the memory.
constexpr qsizetype kLongitudMaximaLinea = qsizetype{64} << 20;

// A size as the operator reads it in a limit: "64 KiB", "1 MiB", "100 bytes".
QString TextoTamano(qsizetype bytes);

// Sequential text files under file numbers, as the program's routines use
// them: opened under the next free number, read by lines or by comma-separated
// fields, written by lines ending in CR LF, closed one by one or all at once.
// Content is 8-bit text (see DecodificarAnsi) or UTF-8; these routines hand
// out bytes. A UTF-8 byte-order mark at the start of a file is not part of
// what is read from it (TieneMarcaUtf8 says whether there was one).
//
// Failures are ErrorEjecucion: 52 for a number that is not open (or already in
// use when opening), 54 for reading a file open for writing or the other way
// round, 55 for opening for writing or appending a file that is already open,
// 59 for a quoted field whose closing quotation mark never comes, 62 for
// reading past the end, 6 for a line or field past its limit, and those of
// Disco.
class ArchivosSecuenciales {
 public:
  enum class Modo { Lectura, Escritura, Anexar };
  // When what is written to a file reaches its path: as it is written, or
  // all of it at once when Confirmar hands it over, and never otherwise.
  enum class Entrega { AlEscribir, AlConfirmar };

  explicit ArchivosSecuenciales(Disco& disco);
  ~ArchivosSecuenciales();
  ArchivosSecuenciales(const ArchivosSecuenciales&) = delete;
  ArchivosSecuenciales& operator=(const ArchivosSecuenciales&) = delete;

  // The lowest positive number not in use.
  int SiguienteLibre() const;
  // With Entrega::AlConfirmar, writing goes to a temporary in the path's
  // folder (made now, so that a folder that cannot hold the file fails here);
  // appending also opens the file itself now, once an addition that a killed
  // Confirmar left behind has been cut off, or, when there is no file, leaves
  // making it to Confirmar.
  void Abrir(int numero, const QString& ruta, Modo modo, Entrega entrega = Entrega::AlEscribir);
  // Opens under the next free number and returns it.
  int AbrirLibre(const QString& ruta, Modo modo, Entrega entrega = Entrega::AlEscribir);

  // True when nothing is left to read in a file open for reading.
  bool Fin(int numero);

  // Reads the next line without its line end. A line ends at CR, at CR LF or
  // at a lone LF; a last line without line end is read like any other. A
  // line longer than kLongitudMaximaLinea (or what LimitarLineas set) raises
  // the overflow error (6), naming the file, before more than that is held
  // in memory.
  QByteArray LeerLinea(int numero);
  // The longest line LeerLinea takes from any file, from now on.
  void LimitarLineas(qsizetype maximo) { longitudMaximaLinea_ = maximo; }

  // Sets the longest field that LeerCampo, LeerCampos and ContarCampos take
  // from a file open for reading, counted in its bytes in the file (marks and
  // spaces included, delimiter not). A longer one raises the overflow error
  // (6) before the reader holds much more than `maximo` bytes of it:
  // "Desbordamiento: <nombre> de la línea N de «ruta» pasa de 64 KiB",
  // `nombre` saying what a field of that file is ("la dirección"). A field
  // that ContarCampos only counts is not measured. No limit by default.
  void LimitarCampos(int numero, qsizetype maximo, const QString& nombre);
  // The line (from 1) where `campo` starts in its file, `campo` being a view
  // that LeerCampos handed out and that is still valid; 0 when the file
  // cannot be read again (a pipe). Reads the file again up to there.
  qint64 LineaDe(int numero, QByteArrayView campo);

  // Reads the next comma-separated field, consuming the comma or the line end
  // that closes it. Spaces in front of a field are skipped, and so are spaces
  // behind an unquoted one. A field in double quotation marks may hold commas
  // and line ends; a doubled quotation mark inside it stands for one, and the
  // enclosing marks are not part of the value. Fields are read without regard
  // to lines: a blank line is one empty field. A quotation mark that opens a
  // field and is never closed would swallow the rest of the file: it fails
  // with 59, naming the line where the field starts (unless the file is a
  // pipe, which cannot be read again to count the lines).
  QByteArray LeerCampo(int numero);

  // Reads the next fields as LeerCampo would, up to `maximo` of them, and
  // appends them to `campos`: at least one unless nothing is left to read,
  // which is no error here. The views point into the file's buffer and stay
  // valid until the next read from, or the closing of, that file.
  void LeerCampos(int numero, std::vector<QByteArrayView>& campos, qsizetype maximo);

  // Reads on and returns how many fields LeerCampo would have read from what
  // it went over: a buffer's worth at most, so that a caller can look up
  // between calls; 0 only at the end of the file. Fails as LeerCampo does.
  qint64 ContarCampos(int numero);

  // Whether the file began with a UTF-8 byte-order mark.
  bool TieneMarcaUtf8(int numero);
  // Whether the bytes read from the file so far are valid UTF-8; once the end
  // has been reached, whether the whole file is.
  bool EsUtf8(int numero);
  // Whether every byte read from the file so far is ASCII; a byte-order mark
  // is not.
  bool EsAscii(int numero);

  // Writes `bytes` as they are to a file open for writing or appending.
  void Escribir(int numero, QByteArrayView bytes);
  // Writes `linea` followed by CR LF.
  void EscribirLinea(int numero, QByteArrayView linea);
  // The same for each of `lineas`, in order.
  void EscribirLineas(int numero, const std::vector<QByteArrayView>& lineas);

  // Hands over, durably and together, what was written to files opened with
  // Entrega::AlConfirmar, and closes them: each appended file gets its
  // additions at its end, then each written one is replaced whole by what was
  // written. Should a step fail, the additions already made are cut back off,
  // a file to be appended to that this call made is removed again, every one
  // of the files is closed without handing anything more over, and the
  // failure is thrown: their paths stay as they were, provided at most one
  // of them is written anew (a replaced file cannot be taken back: when the
  // fsync of its folder fails it holds the new content, the others as they
  // were, and a second run gives the same result as one that had not failed).
  //
  // A process killed on the way (SIGKILL, a power cut) leaves a journal
  // beside each appended file (see common/diario_anexo.h), and opening that
  // file again with Modo::Anexar and Entrega::AlConfirmar first cuts off
  // what this call had added: the additions are kept only once the written
  // files are in place and the journals removed. Every durable step is
  // marked with PasoDuradero, for tests that kill the program there.
  void Confirmar(std::initializer_list<int> numeros);

  // Closing flushes what was written; a file opened with Entrega::AlConfirmar
  // and not confirmed is dropped instead, its path left as it was. Closing a
  // number that is not open does nothing, so a close-all after a partial
  // failure is always safe.
  void Cerrar(int numero);
  void CerrarTodos();

  bool EstaAbierto(int numero) const;

  // True when the two paths name the same file (see Disco::Identidad).
  bool MismoArchivo(const QString& una, const QString& otra);
  // What Disco::Identidad gives for `ruta`: compared before and after a
  // Confirmar that failed, it tells whether a file was put in place.
  QString Identidad(const QString& ruta) { return disco_.Identidad(ruta); }

 private:
  struct Archivo;
  Archivo& Obtener(int numero);
  Archivo& ObtenerLectura(int numero);
  Archivo& ObtenerEscritura(int numero);

  Disco& disco_;
  std::map<int, std::unique_ptr<Archivo>> abiertos_;
  qsizetype longitudMaximaLinea_ = kLongitudMaximaLinea;
};
