#include "cliente/entrega/limite_destinatarios.h"

bool EsLimiteDestinatarios(const RespuestaSmtp& respuesta) {
  if (respuesta.Mejorado == "4.5.3" || respuesta.Mejorado == "5.5.3") return true;
  return respuesta.Codigo == 452 && respuesta.Mejorado.empty();
}

std::size_t DestinatariosPorTransaccion(std::size_t rcptMax, int delPerfil) {
  const std::size_t perfil = delPerfil > 0 ? static_cast<std::size_t>(delPerfil) : 0;
  if (rcptMax == 0) return perfil;
  if (perfil == 0) return rcptMax;
  return rcptMax < perfil ? rcptMax : perfil;
}
