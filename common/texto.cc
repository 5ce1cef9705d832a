#include "common/texto.h"

#include <QStringEncoder>

#include "common/error.h"

namespace {
constexpr char kCodigoAnsi[] = "windows-1252";
// The byte-order mark as UTF-8 writes it. Editors on every system put it in
// front of a UTF-8 file now and then; it is no part of the text.
}  // namespace

QString Recortar(const QString& texto) {
  qsizetype inicio = 0;
  qsizetype fin = texto.size();
  while (inicio < fin && texto[inicio] == u' ') ++inicio;
  while (fin > inicio && texto[fin - 1] == u' ') --fin;
  return texto.mid(inicio, fin - inicio);
}

QByteArrayView Recortar(QByteArrayView texto) {
  qsizetype inicio = 0;
  qsizetype fin = texto.size();
  while (inicio < fin && texto[inicio] == ' ') ++inicio;
  while (fin > inicio && texto[fin - 1] == ' ') --fin;
  return texto.sliced(inicio, fin - inicio);
}

bool IgualesSinMayusculas(const QString& a, const QString& b) {
  return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

qsizetype BuscarSinMayusculas(const QString& texto, const QString& buscado, qsizetype desde) {
  return texto.indexOf(buscado, desde - 1, Qt::CaseInsensitive) + 1;
}

void ComprobarPosicion(qsizetype posicion, const QString& que) {
  if (posicion > kPosicionMaxima) throw ErrorDesbordamiento(que);
}

QString DecodificarAnsi(QByteArrayView bytes) {
  // Latin-1 but for 0x80-0x9F. A table of our own rather than a converter:
  // the undefined bytes must not come out as C1 control characters, which
  // headers would turn into spaces and the body would carry as they are.
  static constexpr char16_t kAltos[32] = {
      0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,  // 0x88
      0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,  // 0x98
  };
  QString texto(bytes.size(), Qt::Uninitialized);
  char16_t* destino = reinterpret_cast<char16_t*>(texto.data());
  for (const char byte : bytes) {
    const auto valor = static_cast<unsigned char>(byte);
    *destino++ = valor >= 0x80 && valor < 0xA0 ? kAltos[valor - 0x80] : char16_t{valor};
  }
  return texto;
}

QByteArray CodificarAnsi(const QString& texto) {
  QStringEncoder codificador(kCodigoAnsi);
  return codificador(texto);
}

std::optional<Codificacion> AnalizarCodificacion(const QString& valor) {
  if (IgualesSinMayusculas(valor, QStringLiteral("auto"))) return Codificacion::Automatica;
  if (IgualesSinMayusculas(valor, QStringLiteral("utf-8"))) return Codificacion::Utf8;
  if (IgualesSinMayusculas(valor, QStringLiteral("windows-1252"))) return Codificacion::Windows1252;
  return std::nullopt;
}

void DetectorCodificacion::Tomar(QByteArrayView trozo) {
  if (primero_) {
    primero_ = false;
    marca_ = trozo.startsWith(kMarcaOrdenUtf8);
  }
  if (pedida_ == Codificacion::Automatica && utf8Valido_ && !marca_) {
    utf8Valido_ = trozo.isValidUtf8();
  }
}

Codificacion DetectorCodificacion::Elegida() const {
  if (pedida_ != Codificacion::Automatica) return pedida_;
  return marca_ || utf8Valido_ ? Codificacion::Utf8 : Codificacion::Windows1252;
}

QString Decodificar(QByteArrayView bytes, Codificacion elegida) {
  if (elegida == Codificacion::Windows1252) return DecodificarAnsi(bytes);
  if (bytes.startsWith(kMarcaOrdenUtf8)) bytes = bytes.sliced(kMarcaOrdenUtf8.size());
  return QString::fromUtf8(bytes);
}

QString DecodificarTexto(QByteArrayView texto, Codificacion codificacion) {
  DetectorCodificacion detector(codificacion);
  detector.Tomar(texto);
  return Decodificar(texto, detector.Elegida());
}
