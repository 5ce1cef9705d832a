/*
 * Turns the raw bytes of an SMTP conversation into whole replies. Agregar only buffers; Siguiente
 * cuts the buffer into lines, checks them and gathers them in enCurso_ until a line without a
 * hyphen closes the reply. Callers ask Siguiente until it says Incompleta, then add more bytes.
 * Passing a limit sets desmedida_, which no method here clears, while an unreadable line costs
 * only the reply it interrupts.
 */
#include "cliente/entrega/respuesta_smtp.h"

#include <utility>

namespace {

bool EsDigito(char c) { return c >= '0' && c <= '9'; }

// 1 to 3 digits at `texto[i]`, advancing `i` past them.
bool Digitos(std::string_view texto, std::size_t& i) {
  const std::size_t inicio = i;
  while (i < texto.size() && i - inicio < 3 && EsDigito(texto[i])) ++i;
  return i > inicio;
}

// "class.subject.detail" (RFC 3463, 2) at the start of `texto`, followed by a
// space or the end, with the class `clase`.
std::string Mejorado(std::string_view texto, char clase) {
  if (texto.size() < 5 || texto[0] != clase || texto[1] != '.') return {};
  std::size_t i = 2;
  if (!Digitos(texto, i) || i >= texto.size() || texto[i] != '.') return {};
  ++i;
  if (!Digitos(texto, i)) return {};
  // A fourth digit or a letter refuses the whole code: "5.1.1234 x" gives an empty string, not
  // "5.1.123".
  if (i < texto.size() && texto[i] != ' ') return {};
  return std::string(texto.substr(0, i));
}

}  // namespace

std::string RespuestaSmtp::Texto() const {
  std::string texto = std::to_string(Codigo);
  for (const std::string& linea : Lineas) {
    std::string_view recortada = linea;
    while (!recortada.empty() && (recortada.back() == ' ' || recortada.back() == '\t')) {
      recortada.remove_suffix(1);
    }
    if (recortada.empty()) continue;
    texto += ' ';
    texto += recortada;
  }
  return texto;
}

void LectorRespuestasSmtp::Agregar(std::string_view datos) {
  if (!desmedida_) pendiente_.append(datos);
}

LectorRespuestasSmtp::Estado LectorRespuestasSmtp::Siguiente(RespuestaSmtp& respuesta) {
  if (desmedida_) return Estado::Desmedida;
  for (;;) {
    const std::size_t fin = pendiente_.find('\n', buscado_);
    if (fin == std::string::npos) {
      buscado_ = pendiente_.size();
      // The unfinished line counts towards the limit too, so a peer that never sends an LF cannot
      // make the buffer grow without end.
      if (bytesEnCurso_ + (pendiente_.size() - inicio_) > kMaximoBytes) break;
      // Drop what was taken, so the buffer holds only the unfinished line.
      pendiente_.erase(0, inicio_);
      // The erase moved everything down by inicio_: with 150 bytes pending and 120 taken, buscado_
      // goes from 150 to 30, the new end of the buffer.
      buscado_ -= inicio_;
      inicio_ = 0;
      return Estado::Incompleta;
    }
    std::string_view linea(pendiente_.data() + inicio_, fin - inicio_);
    bytesEnCurso_ += linea.size() + 1;
    inicio_ = buscado_ = fin + 1;
    if (bytesEnCurso_ > kMaximoBytes || enCurso_.Lineas.size() >= kMaximoLineas) break;
    if (!linea.empty() && linea.back() == '\r') linea.remove_suffix(1);

    const bool codigoValido = linea.size() >= 3 && linea[0] >= '2' && linea[0] <= '5' &&
                              EsDigito(linea[1]) && EsDigito(linea[2]);
    const bool separadorValido =
        codigoValido && (linea.size() == 3 || linea[3] == ' ' || linea[3] == '-');
    const int codigo =
        codigoValido ? (linea[0] - '0') * 100 + (linea[1] - '0') * 10 + (linea[2] - '0') : 0;
    if (!codigoValido || !separadorValido ||
        (!enCurso_.Lineas.empty() && codigo != enCurso_.Codigo)) {
      enCurso_ = RespuestaSmtp{};
      bytesEnCurso_ = 0;
      ilegible_.assign(linea.substr(0, kMaximoMuestra));
      return Estado::Ilegible;
    }
    enCurso_.Codigo = codigo;
    enCurso_.Lineas.emplace_back(linea.size() > 4 ? linea.substr(4) : std::string_view());
    if (linea.size() > 3 && linea[3] == '-') continue;  // more lines follow

    // Every line of the reply has the same code, so the last line's first digit serves to check
    // the first line's text. This must come before the exchange, which empties enCurso_.
    enCurso_.Mejorado = Mejorado(enCurso_.Lineas.front(), linea[0]);
    respuesta = std::exchange(enCurso_, RespuestaSmtp{});
    bytesEnCurso_ = 0;
    return Estado::Completa;
  }
  desmedida_ = true;
  std::string().swap(pendiente_);
  enCurso_ = RespuestaSmtp{};
  inicio_ = buscado_ = bytesEnCurso_ = 0;
  return Estado::Desmedida;
}

bool LectorRespuestasSmtp::PrincipioAjeno() {
  const std::string_view linea = std::string_view(pendiente_).substr(inicio_);
  // Judges only the bytes already here: "22" may still become a code and is not foreign, while "H"
  // or "1" is at once.
  bool ajeno = linea.size() >= kMaximoLineaSaludo;
  for (std::size_t i = 0; i < linea.size() && i < 3 && !ajeno; ++i) {
    ajeno = !EsDigito(linea[i]) || (i == 0 && (linea[0] < '2' || linea[0] > '5'));
  }
  if (ajeno) ilegible_.assign(linea.substr(0, kMaximoMuestra));
  return ajeno;
}
