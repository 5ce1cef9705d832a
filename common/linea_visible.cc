#include "common/linea_visible.h"

#include <cerrno>

#include "common/codigos_salida.h"
#include "common/disco.h"

namespace {

bool Invisible(char32_t u) {
  switch (QChar::category(u)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
      return true;
    case QChar::Separator_Space:
      return u != U' ';
    default:
      return false;
  }
}

void Escapar(QString& destino, char32_t u) {
  if (u <= 0xff) {
    destino += QStringLiteral("\\x%1").arg(static_cast<uint>(u), 2, 16, QLatin1Char('0'));
  } else {
    destino += QStringLiteral("\\u%1").arg(static_cast<uint>(u), 4, 16, QLatin1Char('0'));
  }
}

}  // namespace

QString EscaparControles(const QString& texto) {
  QString visible;
  visible.reserve(texto.size());
  for (qsizetype i = 0; i < texto.size(); ++i) {
    const QChar c = texto[i];
    if (c.isHighSurrogate() && i + 1 < texto.size() && texto[i + 1].isLowSurrogate()) {
      const char32_t u = QChar::surrogateToUcs4(c, texto[i + 1]);
      if (Invisible(u)) {
        Escapar(visible, u);
      } else {
        visible.append(c).append(texto[i + 1]);
      }
      ++i;
    } else if (c.isSurrogate() || Invisible(c.unicode())) {
      Escapar(visible, c.unicode());
    } else {
      visible.append(c);
    }
  }
  return visible;
}

bool EscribirLinea(std::FILE* destino, const QString& linea) {
  const QByteArray bytes = (EscaparControles(linea) + u'\n').toLocal8Bit();
  const bool escrito = std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()),
                                   destino) == static_cast<size_t>(bytes.size());
  return std::fflush(destino) == 0 && escrito;
}

void SalidaEstandar::Escribir(const QString& linea) {
  if (!EscribirLinea(destino_, linea) && error_ == 0) error_ = errno != 0 ? errno : EIO;
}

int SalidaEstandar::Estado(int estado) const {
  if (error_ == 0) return estado;
  EscribirLinea(stderr, QStringLiteral("%1: no se puede escribir en la salida estándar: %2")
                            .arg(programa_, RazonSistema(error_)));
  // A command that failed already says more than the lost output does.
  return estado == kSalidaBien ? kSalidaEntradaSalida : estado;
}
