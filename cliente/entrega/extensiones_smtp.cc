#include "cliente/entrega/extensiones_smtp.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

namespace {

// Whether `linea` is the keyword `clave` alone or followed by its
// parameters (after a space, or "=" in the old "AUTH=PLAIN").
bool EsClave(std::string_view linea, const char* clave) {
  const std::size_t largo = std::strlen(clave);
  return linea.size() >= largo && strncasecmp(linea.data(), clave, largo) == 0 &&
         (linea.size() == largo || linea[largo] == ' ' || linea[largo] == '=');
}

// "SIZE 35882577": no number, or 0, means no fixed limit (RFC 1870).
std::uint64_t LimiteSize(std::string_view parametros) {
  while (!parametros.empty() && parametros.front() == ' ') parametros.remove_prefix(1);
  std::uint64_t limite = 0;
  for (const char c : parametros) {
    if (c < '0' || c > '9') return c == ' ' ? limite : 0;
    const std::uint64_t cifra = static_cast<std::uint64_t>(c - '0');
    if (limite > (UINT64_MAX - cifra) / 10) return 0;
    limite = limite * 10 + cifra;
  }
  return limite;
}

void AgregarMecanismos(std::string_view lista, std::vector<std::string>& mecanismos) {
  std::size_t j = 0;
  while (j < lista.size()) {
    const std::size_t fin = std::min(lista.find(' ', j), lista.size());
    std::string nombre(lista.substr(j, fin - j));
    for (char& c : nombre) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!nombre.empty() &&
        std::find(mecanismos.begin(), mecanismos.end(), nombre) == mecanismos.end()) {
      mecanismos.push_back(std::move(nombre));
    }
    j = fin + 1;
  }
}

// "LIMITS RCPTMAX=100 MAILMAX=50": a value that is not a positive number
// leaves its limit unset; unknown limits are ignored.
void LeerLimites(std::string_view parametros, ExtensionesSmtp& e) {
  std::size_t j = 0;
  while (j < parametros.size()) {
    const std::size_t fin = std::min(parametros.find(' ', j), parametros.size());
    const std::string_view par = parametros.substr(j, fin - j);
    j = fin + 1;
    const std::size_t igual = par.find('=');
    if (igual == std::string_view::npos) continue;
    const std::string_view nombre = par.substr(0, igual);
    const std::string_view valor = par.substr(igual + 1);
    std::size_t n = 0;
    bool valido = !valor.empty() && valor.size() <= 7;
    for (const char c : valor) {
      if (c < '0' || c > '9') valido = false;
      if (valido) n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    if (!valido || n == 0 || n > 1000000) continue;
    if (nombre.size() == 7 && strncasecmp(nombre.data(), "RCPTMAX", 7) == 0) e.RcptMax = n;
    if (nombre.size() == 7 && strncasecmp(nombre.data(), "MAILMAX", 7) == 0) e.MailMax = n;
  }
}

}  // namespace

ExtensionesSmtp LeerExtensiones(const RespuestaSmtp& respuesta) {
  ExtensionesSmtp e;
  e.Ehlo = true;
  for (std::size_t i = 1; i < respuesta.Lineas.size(); ++i) {
    const std::string_view linea = respuesta.Lineas[i];
    if (EsClave(linea, "STARTTLS")) e.StartTls = true;
    if (EsClave(linea, "PIPELINING")) e.Pipelining = true;
    if (EsClave(linea, "SIZE")) {
      e.Size = true;
      e.LimiteSize = linea.size() > 5 ? LimiteSize(linea.substr(5)) : 0;
    }
    if (EsClave(linea, "LIMITS") && linea.size() > 7) LeerLimites(linea.substr(7), e);
    // "AUTH PLAIN LOGIN", or the old "AUTH=PLAIN LOGIN".
    if (EsClave(linea, "AUTH") && linea.size() > 5)
      AgregarMecanismos(linea.substr(5), e.Mecanismos);
  }
  return e;
}
