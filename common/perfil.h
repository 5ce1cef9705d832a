#pragma once

#include <QString>
#include <map>
#include <optional>

// The profile file shared by the mailer's pieces: UTF-8 lines `clave = valor`,
// blank lines and lines starting with `#` ignored, a leading byte-order mark
// dropped. Keys are compared without regard to letter case; the last line of
// a key wins.
class Perfil {
 public:
  // The profile of this run: $CARTERO_PERFIL when set, otherwise
  // $XDG_CONFIG_HOME/cartero/perfil.conf (~/.config/cartero/perfil.conf) when
  // it exists, otherwise /etc/cartero/perfil.conf when it exists, otherwise an
  // empty profile. Throws ErrorEjecucion kErrorConfiguracion when the file
  // cannot be read (LeerArchivoPrivado: a regular file of at most 1 MiB), can
  // be changed by another user (ComprobarArchivoPrivado), holds a line that
  // is not a setting, or a key that is not one of ClavesPerfil
  // (TextoClaveDesconocida).
  static Perfil CargarDelEntorno();
  static Perfil CargarDe(const QString& ruta);
  // Where CargarDelEntorno looks; empty when no file exists.
  static QString RutaDelEntorno();

  std::optional<QString> Valor(const QString& clave) const;
  // Where the values came from, for error messages; empty for no file.
  const QString& Ruta() const { return ruta_; }

  void Poner(const QString& clave, const QString& valor);

 private:
  QString ruta_;
  std::map<QString, QString> valores_;
};

// Why the key `clave` of line `linea` of the profile `ruta` is refused: it
// names the key, the line and the nearest known key (ClaveParecida), or,
// when none is near, every known key.
QString TextoClaveDesconocida(const QString& clave, qsizetype linea, const QString& ruta);
