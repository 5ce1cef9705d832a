#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "cliente/mensaje/base64.h"
#include "cliente/mensaje/lector_mensaje.h"
#include "common/descriptor.h"
#include "common/directorios.h"

// Turns a kept message's bytes (LF line ends, as the queue stores them) into
// the bytes a transport sends: each LF becomes `fin`, and with
// `duplicarPuntos` a line that starts with "." gets a second one (SMTP's
// DATA, RFC 5321, 4.5.2). The input may come in pieces of any size: only
// whether the next byte starts a line is carried over. Pure.
class ConversorGuardado {
 public:
  ConversorGuardado(FinLinea fin, bool duplicarPuntos)
      : fin_(fin), duplicarPuntos_(duplicarPuntos) {}
  // Appends the conversion of `entrada` to `salida`.
  void Convertir(std::string_view entrada, std::vector<char>& salida);

 private:
  FinLinea fin_;
  bool duplicarPuntos_;
  bool inicioLinea_ = true;
};

// Reads a message kept on disk through ConversorGuardado, a block at a time.
// Owns `archivo`. Throws FalloCorreo CausaFallo::Cola naming `ruta` when
// the file cannot be read.
class LectorGuardado : public LectorMensaje {
 public:
  // Reads the file once to learn the converted size.
  LectorGuardado(Descriptor archivo, QString ruta, FinLinea fin, bool duplicarPuntos);

  std::uint64_t Tamano() const override { return tamano_; }
  std::size_t Leer(char* destino, std::size_t maximo) override;

 private:
  // Reads the next block at `posicion_` into entrada_; returns how many
  // bytes, 0 at the end.
  std::size_t LeerBloque();

  Descriptor archivo_;
  QString ruta_;
  FinLinea fin_;
  bool duplicarPuntos_;
  ConversorGuardado conversor_;
  std::uint64_t tamano_ = 0;
  std::uint64_t posicion_ = 0;
  std::unique_ptr<char[]> entrada_;  // not zero-filled: pread writes it first
  std::size_t largoEntrada_ = 0;     // the file's size, up to 1 MiB
  std::vector<char> salida_;
  std::size_t enSalida_ = 0;
};
