#include "cliente/cola/lectura_sobre.h"

#include <QStringList>
#include <cstdint>

#include "common/linea_visible.h"

namespace {

// What a key may show of itself in a description: a planted envelope may
// hold anything.
constexpr qsizetype kClaveMostrada = 40;

std::optional<std::int64_t> Momento(const QString& texto) {
  bool ok = false;
  const qlonglong n = texto.toLongLong(&ok);
  if (!ok || n < 0) return std::nullopt;
  return n;
}

LecturaSobre Fallo(const QString& problema) { return {std::nullopt, problema}; }

LecturaSobre FalloEnLinea(qsizetype indice, const QString& problema) {
  return Fallo(QStringLiteral("la línea %1 %2").arg(indice + 1).arg(problema));
}

}  // namespace

LecturaSobre LeerSobreDescrito(const QByteArray& texto) {
  if (texto.isEmpty()) return Fallo(QStringLiteral("está vacío"));
  // A write cut short leaves the last line without its end.
  if (!texto.endsWith('\n')) return Fallo(QStringLiteral("termina a media línea"));
  SobreGuardado sobre;
  bool conRemitente = false, conEncolado = false;
  const QStringList lineas = QString::fromUtf8(texto).split(u'\n');
  for (qsizetype i = 0; i + 1 < lineas.size(); ++i) {
    const QString& linea = lineas[i];
    const qsizetype espacio = linea.indexOf(u' ');
    if (espacio < 0) return FalloEnLinea(i, QStringLiteral("no tiene la forma «clave valor»"));
    const QString clave = linea.left(espacio);
    const QString valor = linea.mid(espacio + 1);
    if (clave == u"remitente") {
      if (conRemitente) return FalloEnLinea(i, QStringLiteral("repite «remitente»"));
      sobre.Remitente = valor;
      conRemitente = true;
    } else if (clave == u"destinatario") {
      if (valor.isEmpty()) return FalloEnLinea(i, QStringLiteral("tiene un destinatario vacío"));
      sobre.Destinatarios.append(valor);
    } else if (clave == u"encolado") {
      if (conEncolado) return FalloEnLinea(i, QStringLiteral("repite «encolado»"));
      const auto momento = Momento(valor);
      if (!momento) return FalloEnLinea(i, QStringLiteral("no tiene un momento válido"));
      sobre.Encolado = *momento;
      conEncolado = true;
    } else if (clave == u"intento") {
      const qsizetype otro = valor.indexOf(u' ');
      const auto momento = Momento(otro < 0 ? valor : valor.left(otro));
      if (!momento) return FalloEnLinea(i, QStringLiteral("no tiene un momento válido"));
      sobre.Intentos.push_back({*momento, otro < 0 ? QString() : valor.mid(otro + 1)});
    } else {
      return FalloEnLinea(i, QStringLiteral("tiene una clave desconocida «%1»")
                                 .arg(EscaparControles(clave.left(kClaveMostrada))));
    }
  }
  if (!conRemitente) return Fallo(QStringLiteral("le falta el remitente"));
  if (!conEncolado) return Fallo(QStringLiteral("le falta «encolado»"));
  if (sobre.Destinatarios.isEmpty()) return Fallo(QStringLiteral("no tiene destinatarios"));
  return {std::move(sobre), {}};
}

std::optional<SobreGuardado> LeerSobre(const QByteArray& texto) {
  return LeerSobreDescrito(texto).Sobre;
}
