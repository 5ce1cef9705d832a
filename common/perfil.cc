/*
 * Finds the profile file, parses it and answers lookups by key. CargarDe passes each setting to
 * Poner, which stores it under the lower-cased key that Valor also searches by. A bad line throws,
 * so a partly read profile is never returned.
 */
#include "common/perfil.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include "common/archivo_privado.h"
#include "common/claves_perfil.h"
#include "common/error.h"
#include "common/texto.h"

QString Perfil::RutaDelEntorno() {
  const QString explicita = qEnvironmentVariable("CARTERO_PERFIL");
  // Returned without checking that it exists, so a mistyped path is not silently replaced by
  // another profile.
  if (!explicita.isEmpty()) return explicita;
  QString configuracion = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (configuracion.isEmpty()) configuracion = QDir::homePath() + QStringLiteral("/.config");
  const QString usuario = configuracion + QStringLiteral("/cartero/perfil.conf");
  if (QFileInfo::exists(usuario)) return usuario;
  const QString sistema = QStringLiteral("/etc/cartero/perfil.conf");
  if (QFileInfo::exists(sistema)) return sistema;
  return {};
}

Perfil Perfil::CargarDelEntorno() {
  const QString ruta = RutaDelEntorno();
  return ruta.isEmpty() ? Perfil{} : CargarDe(ruta);
}

Perfil Perfil::CargarDe(const QString& ruta) {
  // Its password command runs as this user: nobody else may change it.
  const QByteArray contenido = LeerArchivoPrivado(ruta, QStringLiteral("el perfil"));
  Perfil perfil;
  perfil.ruta_ = ruta;
  // A byte-order mark in front would otherwise glue itself to the first key.
  const QStringList lineas = DecodificarTexto(contenido, Codificacion::Utf8).split(u'\n');
  for (qsizetype i = 0; i < lineas.size(); ++i) {
    // Trimming also removes the CR that a CR LF line end leaves after the split.
    const QString linea = lineas[i].trimmed();
    if (linea.isEmpty() || linea.startsWith(u'#')) continue;
    const qsizetype igual = linea.indexOf(u'=');
    // Covers both a line without "=" (-1) and one with an empty key, such as "= x" (0). Only the
    // first "=" separates: "clave = a=b" would give the value "a=b".
    if (igual <= 0) {
      throw ErrorEjecucion(
          kErrorConfiguracion,
          QStringLiteral("La línea %1 del perfil «%2» no tiene la forma «clave = valor»")
              .arg(i + 1)
              .arg(ruta));
    }
    const QString clave = linea.left(igual).trimmed();
    if (!ClavesPerfil().contains(clave, Qt::CaseInsensitive)) {
      throw ErrorEjecucion(kErrorConfiguracion, TextoClaveDesconocida(clave, i + 1, ruta));
    }
    // Nothing after the "=" stores an empty value, which Valor returns as a present setting,
    // unlike the nullopt of a missing key.
    perfil.Poner(clave, linea.mid(igual + 1).trimmed());
  }
  return perfil;
}

QString TextoClaveDesconocida(const QString& clave, qsizetype linea, const QString& ruta) {
  const QString inicio = QStringLiteral("La clave «%1» de la línea %2 del perfil «%3» no existe; ")
                             .arg(clave)
                             .arg(linea)
                             .arg(ruta);
  // An empty result means no known key is near enough to suggest.
  const QString parecida = ClaveParecida(clave);
  if (!parecida.isEmpty()) return inicio + QStringLiteral("¿quiso decir «%1»?").arg(parecida);
  return inicio + QStringLiteral("las claves admitidas son %1 (véase cartero-perfil(5))")
                      .arg(ClavesPerfil().join(QStringLiteral(", ")));
}

std::optional<QString> Perfil::Valor(const QString& clave) const {
  const auto encontrado = valores_.find(clave.toLower());
  if (encontrado == valores_.end()) return std::nullopt;
  return encontrado->second;
}

void Perfil::Poner(const QString& clave, const QString& valor) {
  valores_[clave.toLower()] = valor;
}
