#pragma once

// The state of one file open in ArchivosSecuenciales: its buffer, the reads
// and writes on it, and the field parse over the bytes at hand. Private to
// the service (common/archivos.cc); kept apart because it is most of it.

#include <QByteArrayView>
#include <QString>
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "common/archivos.h"
#include "common/campo_csv.h"
#include "common/delimitadores.h"
#include "common/disco.h"
#include "common/error.h"
#include "common/paso_duradero.h"
#include "common/texto.h"
#include "common/validador_utf8.h"

struct ArchivosSecuenciales::Archivo {
  QString ruta;
  QString identidad;
  std::unique_ptr<FlujoLectura> lectura;
  // The file itself when writing; with Entrega::AlConfirmar, when appending,
  // the file that gets the additions once confirmed.
  std::unique_ptr<FlujoEscritura> escritura;
  std::unique_ptr<ArchivoTemporal> aparte;  // Entrega::AlConfirmar: where writes wait
  // Entrega::AlConfirmar, appending to a path where there was no file: it is
  // made, and `escritura` opened, only on confirming.
  bool crearAlConfirmar = false;
  std::vector<char> bufer;
  qsizetype inicio = 0;       // next unread byte of bufer
  qsizetype fin = 0;          // end of valid bytes in bufer
  bool agotado = false;       // the flow returned 0
  qint64 desplazamiento = 0;  // offset in the file of bufer[0]
  bool marcaUtf8 = false;
  qsizetype limiteCampo = std::numeric_limits<qsizetype>::max();
  QString nombreCampo;  // what a field is, for ErrorCampoLargo
  ValidadorUtf8 utf8;
  AvanceCampo avance;

  bool Escribe() const { return escritura || aparte; }

  // Reads into bufer at `desde`; 0 at the end of the file.
  qsizetype Recibir(qsizetype desde) {
    const qsizetype leidos =
        lectura->Leer(bufer.data() + desde, static_cast<qsizetype>(bufer.size()) - desde);
    if (leidos == 0) agotado = true;
    utf8.Agregar(bufer.data() + desde, leidos);
    return leidos;
  }

  // Makes at least one byte available; false at the end of the file.
  bool Rellenar() {
    if (inicio < fin) return true;
    if (agotado) return false;
    desplazamiento += fin;
    inicio = 0;
    fin = Recibir(0);
    return fin > 0;
  }
  int Mirar() { return Rellenar() ? static_cast<unsigned char>(bufer[inicio]) : -1; }
  void Avanzar() { ++inicio; }

  // Consumes a line end at the current position, if there is one.
  bool ConsumirFinDeLinea() {
    const int c = Mirar();
    if (c != '\n' && c != '\r') return false;
    Avanzar();
    if (c == '\r' && Mirar() == '\n') Avanzar();
    return true;
  }

  // Keeps the unread bytes and reads more behind them, moving them to the
  // front and growing the buffer when they fill it; false at the end.
  bool Ampliar() {
    if (agotado) return false;
    if (inicio > 0) {
      std::memmove(bufer.data(), bufer.data() + inicio, static_cast<size_t>(fin - inicio));
      desplazamiento += inicio;
      fin -= inicio;
      inicio = 0;
    }
    if (fin == static_cast<qsizetype>(bufer.size())) bufer.resize(bufer.size() * 2);
    const qsizetype leidos = Recibir(fin);
    fin += leidos;
    return leidos > 0;
  }

  // A byte-order mark is the file's, not its first line's or field's.
  void SaltarMarcaUtf8() {
    while (fin - inicio < 3 && Ampliar()) {
    }
    if (QByteArrayView(bufer.data() + inicio, fin - inicio).startsWith(kMarcaOrdenUtf8)) {
      inicio += kMarcaOrdenUtf8.size();
      marcaUtf8 = true;
    }
  }

  // Parses the next field into `valor`; false at the end of the file, or
  // when the field runs past the bytes at hand and `mover` forbids making
  // room for more.
  bool SiguienteCampo(QByteArrayView& valor, bool mover) {
    for (;;) {
      char* desde = bufer.data() + inicio;
      char* hasta = bufer.data() + fin;
      if (desde == hasta && agotado) return false;
      if (avance.campo != desplazamiento + inicio) avance = AvanceCampo{desplazamiento + inicio};
      char* siguiente = nullptr;
      switch (AnalizarCampo(desde, hasta, agotado, avance, valor, siguiente)) {
        case Analisis::Listo:
          // Its bytes up to the delimiter, marks and spaces included. The
          // parse has unquoted it in place, so it cannot wait for the next
          // call: the batch it ends is lost with the failure, as with an
          // unclosed quotation mark.
          if (avance.revisado > limiteCampo) throw ErrorCampoLargo();
          inicio = siguiente - bufer.data();
          return true;
        case Analisis::SinCerrar:
          throw ErrorComillas();
        case Analisis::Falta:
          // Before the buffer grows to hold more of it. What was looked at
          // is the field's so far (a CR at the end of the bytes at hand, which
          // may be its delimiter, is not counted).
          if (!mover) return false;
          if (avance.revisado > limiteCampo) throw ErrorCampoLargo();
          Ampliar();
          break;
      }
    }
  }

  // The line (from 1) where the byte at offset `posicion` of the file
  // stands, or 0 for a file that cannot be read again (a pipe). Counted only
  // when a failure needs it, reading the file again up to there: counting
  // as the fields go by would cost every field of every list.
  qint64 LineaEn(qint64 posicion) {
    qint64 lineas = 0;
    bool crAntes = false;
    std::vector<char> trozo(64 * 1024);
    for (qint64 leido = 0; leido < posicion;) {
      const qsizetype cuantos = lectura->LeerDesde(
          leido, trozo.data(),
          static_cast<qsizetype>(std::min<qint64>(trozo.size(), posicion - leido)));
      if (cuantos <= 0) return 0;
      lineas += ContarFinesDeLinea(trozo.data(), trozo.data() + cuantos, crAntes);
      leido += cuantos;
    }
    return lineas + 1;
  }

  // The field at bufer[inicio] opens a quotation mark that never closes.
  ErrorEjecucion ErrorComillas() {
    const qint64 linea = LineaEn(desplazamiento + inicio);
    if (linea == 0) {
      return ErrorEjecucion(
          kErrorComillasSinCerrar,
          QStringLiteral("Un campo entre comillas de «%1» no se cierra").arg(ruta));
    }
    return ErrorEjecucion(kErrorComillasSinCerrar,
                          QStringLiteral("El campo entre comillas que empieza en la línea %1 de "
                                         "«%2» no se cierra")
                              .arg(linea)
                              .arg(ruta));
  }

  // The field at bufer[inicio] is longer than limiteCampo.
  ErrorEjecucion ErrorCampoLargo() {
    const qint64 linea = LineaEn(desplazamiento + inicio);
    const QString donde = linea == 0
                              ? QStringLiteral("de «%1»").arg(ruta)
                              : QStringLiteral("de la línea %1 de «%2»").arg(linea).arg(ruta);
    return ErrorDesbordamiento(
        QStringLiteral("%1 %2 pasa de %3").arg(nombreCampo, donde, TextoTamano(limiteCampo)));
  }

  void Soltar(const char* datos, qsizetype cuantos) {
    if (aparte) {
      aparte->Escribir(datos, cuantos);
      PasoDuradero("escribiendo");
    } else {
      escritura->Escribir(datos, cuantos);
    }
  }

  // Adds bytes to what is to be written, writing out the buffer when full.
  void Anadir(const char* datos, qsizetype cuantos) {
    if (fin + cuantos > static_cast<qsizetype>(bufer.size())) Vaciar();
    if (cuantos >= static_cast<qsizetype>(bufer.size())) {
      Soltar(datos, cuantos);
      return;
    }
    std::memcpy(bufer.data() + fin, datos, static_cast<size_t>(cuantos));
    fin += cuantos;
  }

  void Vaciar() {
    if (fin > 0) Soltar(bufer.data(), fin);
    fin = 0;
  }

  // Puts what waits aside at the end of the file itself, durably.
  void Anexar() {
    while (const qsizetype leidos =
               aparte->Leer(bufer.data(), static_cast<qsizetype>(bufer.size()))) {
      escritura->Escribir(bufer.data(), leidos);
      PasoDuradero("anexando");
    }
    escritura->Sincronizar();
  }
};
