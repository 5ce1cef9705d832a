#include "cola/entorno_cola.h"

QString TextoAntiguedad(std::int64_t segundos) {
  if (segundos < 0) segundos = 0;
  if (segundos < 60) return QStringLiteral("%1s").arg(segundos);
  if (segundos < 3600) return QStringLiteral("%1m").arg(segundos / 60);
  if (segundos < 86400) return QStringLiteral("%1h").arg(segundos / 3600);
  return QStringLiteral("%1d").arg(segundos / 86400);
}

QString Mensajes(qsizetype n) {
  return QStringLiteral("%1 %2").arg(n).arg(n == 1 ? "mensaje" : "mensajes");
}
