#include "common/claves_perfil.h"

#include <algorithm>
#include <vector>

namespace {

// Restricted Damerau-Levenshtein distance (optimal string alignment): a swap
// of two neighbouring letters ("trasnporte") counts as one slip, not two.
int Distancia(const QString& a, const QString& b) {
  const qsizetype n = a.size();
  const qsizetype m = b.size();
  std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1, 0));
  for (qsizetype i = 0; i <= n; ++i) d[i][0] = static_cast<int>(i);
  for (qsizetype j = 0; j <= m; ++j) d[0][j] = static_cast<int>(j);
  for (qsizetype i = 1; i <= n; ++i) {
    for (qsizetype j = 1; j <= m; ++j) {
      const int cambio = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cambio});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[n][m];
}

}  // namespace

const QStringList& ClavesPerfil() {
  // The one list of profile keys; scripts/revisar-manuales.sh reads it from
  // here to check that cartero-perfil(5) describes each one.
  static const QStringList kClavesPerfil = {
      "marca",
      "codificacion",
      "transporte",
      "remitente",
      "usuario",
      "clave_comando",
      "autenticacion",
      "dominio",
      "tls",
      "tls_ca",
      "libreta",
      "tiempo_espera",
      "cola",
      "caducidad",
      "registro",
      "envio",
      "destinatarios_por_envio",
  };
  return kClavesPerfil;
}

QString ClaveParecida(const QString& clave) {
  const QString buscada = clave.toLower();
  QString mejor;
  int menor = 0;
  for (const QString& conocida : ClavesPerfil()) {
    const int distancia = Distancia(buscada, conocida);
    if (mejor.isEmpty() || distancia < menor) {
      mejor = conocida;
      menor = distancia;
    }
  }
  const qsizetype larga = std::max(buscada.size(), mejor.size());
  const int tolerada = static_cast<int>(std::min<qsizetype>(3, std::max<qsizetype>(1, larga / 3)));
  return menor <= tolerada ? mejor : QString();
}
