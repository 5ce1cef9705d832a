#include "cliente/cola/sobre.h"

#include <algorithm>

#include "common/linea_visible.h"

namespace {

constexpr std::int64_t kPrimeraEspera = 5 * 60;
constexpr std::int64_t kEsperaMaxima = 60 * 60;

// Replaces each control character of its own copy with one space. A line feed left in a value
// would start a new record in the stored text.
QString UnaLinea(QString texto) {
  for (QChar& c : texto) {
    if (c.category() == QChar::Other_Control) c = u' ';
  }
  return texto;
}

// Whether `direccion` is one bare address fit for MAIL FROM or RCPT TO.
bool DireccionSobreValida(const QString& direccion) {
  if (direccion.size() > 998) return false;
  const qsizetype arroba = direccion.lastIndexOf(u'@');
  // Covers an address with no at sign (-1), nothing before it (0) and nothing after it.
  if (arroba <= 0 || arroba == direccion.size() - 1) return false;
  for (const QChar c : direccion) {
    // A plain space counts as printable, hence the separate isSpace test.
    if (!c.isPrint() || c.isSpace() || c == u'<' || c == u'>' || c == u',') return false;
  }
  return true;
}

}  // namespace

QString ProblemaSobre(const SobreGuardado& sobre) {
  if (!DireccionSobreValida(sobre.Remitente)) {
    return QStringLiteral(
               "El sobre del mensaje no es válido: el remitente «%1» no es una sola "
               "dirección de caracteres imprimibles")
        .arg(EscaparControles(sobre.Remitente));
  }
  if (sobre.Destinatarios.isEmpty() || sobre.Destinatarios.size() > kMaximoDestinatariosSobre) {
    return QStringLiteral("El sobre del mensaje no es válido: tiene %1 destinatarios (de 1 a %2)")
        .arg(sobre.Destinatarios.size())
        .arg(kMaximoDestinatariosSobre);
  }
  for (const QString& destinatario : sobre.Destinatarios) {
    if (!DireccionSobreValida(destinatario)) {
      return QStringLiteral(
                 "El sobre del mensaje no es válido: el destinatario «%1» no es una "
                 "sola dirección de caracteres imprimibles")
          .arg(EscaparControles(destinatario));
    }
  }
  return {};
}

QByteArray EscribirSobre(const SobreGuardado& sobre) {
  QString texto = QStringLiteral("remitente ") + UnaLinea(sobre.Remitente) + u'\n';
  for (const QString& d : sobre.Destinatarios) {
    texto += QStringLiteral("destinatario ") + UnaLinea(d) + u'\n';
  }
  texto += QStringLiteral("encolado %1\n").arg(sobre.Encolado);
  for (const IntentoEntrega& intento : sobre.Intentos) {
    texto += QStringLiteral("intento %1 %2\n").arg(intento.Momento).arg(UnaLinea(intento.Fallo));
  }
  return texto.toUtf8();
}

std::int64_t ProximoIntento(const SobreGuardado& sobre) {
  int fallos = 0;
  std::int64_t ultimo = sobre.Encolado;
  for (const IntentoEntrega& intento : sobre.Intentos) {
    // Attempts from before the message came back to the queue don't count, so its waits start
    // again at five minutes.
    if (intento.Momento < sobre.Encolado) continue;
    ++fallos;
    ultimo = std::max(ultimo, intento.Momento);
  }
  if (fallos == 0) return 0;
  std::int64_t espera = kPrimeraEspera;
  // One failure waits 300 s, then 600, 1200 and 2400; the fifth doubles to 4800, which the cap
  // below cuts to 3600. Stopping at the cap also keeps a long history from overflowing espera.
  for (int i = 1; i < fallos && espera < kEsperaMaxima; ++i) espera *= 2;
  return ultimo + std::min(espera, kEsperaMaxima);
}
