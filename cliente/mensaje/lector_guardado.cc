/*
 * Serves a stored message in its transport form, one block at a time. The constructor runs the
 * whole file through a throwaway converter to total the output size, then rewinds. Leer makes the
 * second pass with conversor_, whose line state is still that of a message start. Both passes
 * share posicion_, entrada_ and salida_, and LeerBloque moves posicion_ on.
 */
#include "cliente/mensaje/lector_guardado.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cliente/fallo_correo.h"
#include "common/disco.h"
#include "common/error.h"

namespace {
constexpr std::size_t kBloque = 1 << 20;
}  // namespace

void ConversorGuardado::Convertir(std::string_view entrada, std::vector<char>& salida) {
  salida.reserve(salida.size() + entrada.size() + entrada.size() / 16);
  for (const char c : entrada) {
    // With Crlf and dot doubling, the 4 bytes "a\n.b" become the 6 bytes "a\r\n..b".
    if (inicioLinea_ && duplicarPuntos_ && c == '.') salida.push_back('.');
    if (c == '\n') {
      if (fin_ == FinLinea::Crlf) salida.push_back('\r');
      salida.push_back('\n');
      inicioLinea_ = true;
      continue;
    }
    salida.push_back(c);
    inicioLinea_ = false;
  }
}

LectorGuardado::LectorGuardado(Descriptor archivo, QString ruta, FinLinea fin, bool duplicarPuntos)
    : archivo_(std::move(archivo)),
      ruta_(std::move(ruta)),
      fin_(fin),
      duplicarPuntos_(duplicarPuntos),
      conversor_(fin, duplicarPuntos) {
  // A kept message of a few hundred bytes gets a block of its size; one
  // block more than the file's size would only be read as the end.
  struct stat datos {};
  const std::uint64_t largo =
      ::fstat(archivo_.fd(), &datos) == 0 ? static_cast<std::uint64_t>(datos.st_size) : kBloque;
  // At least 1: a zero-length pread returns 0, which the callers of LeerBloque take as the end.
  largoEntrada_ = static_cast<std::size_t>(std::clamp<std::uint64_t>(largo, 1, kBloque));
  entrada_ = std::make_unique_for_overwrite<char[]>(largoEntrada_);
  // The size is known before the first byte goes out (SMTP's SIZE=), so the
  // file is read once through a converter of its own.
  ConversorGuardado contador(fin_, duplicarPuntos_);
  while (const std::size_t n = LeerBloque()) {
    salida_.clear();
    contador.Convertir(std::string_view(entrada_.get(), n), salida_);
    tamano_ += salida_.size();
  }
  // With salida_ empty and enSalida_ still 0, the first Leer finds nothing pending and reads from
  // offset 0.
  posicion_ = 0;
  salida_.clear();
}

std::size_t LectorGuardado::LeerBloque() {
  for (;;) {
    const ssize_t n =
        ::pread(archivo_.fd(), entrada_.get(), largoEntrada_, static_cast<off_t>(posicion_));
    // A signal interrupted the read before any byte arrived, so the same offset is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      throw FalloCorreo(CausaFallo::Cola,
                        QStringLiteral("No se puede leer el mensaje guardado «%1»: %2")
                            .arg(ruta_, RazonSistema(errno)));
    }
    posicion_ += static_cast<std::uint64_t>(n);
    return static_cast<std::size_t>(n);
  }
}

std::size_t LectorGuardado::Leer(char* destino, std::size_t maximo) {
  std::size_t copiados = 0;
  while (copiados < maximo) {
    if (enSalida_ == salida_.size()) {
      salida_.clear();
      enSalida_ = 0;
      const std::size_t n = LeerBloque();
      if (n == 0) break;
      conversor_.Convertir(std::string_view(entrada_.get(), n), salida_);
    }
    // Converted bytes that do not fit in `destino` stay in salida_, from enSalida_ on, for the
    // next call.
    const std::size_t cuantos = std::min(salida_.size() - enSalida_, maximo - copiados);
    std::memcpy(destino + copiados, salida_.data() + enSalida_, cuantos);
    copiados += cuantos;
    enSalida_ += cuantos;
  }
  return copiados;
}
