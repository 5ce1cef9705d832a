#pragma once

#include <QHash>
#include <QString>
#include <optional>

#include "cliente/mensaje/buzon.h"

// The address book of the profile key `libreta`: UTF-8 lines
// `alias = Display Name <address>`, blank lines and lines starting with "#"
// ignored (a leading byte-order mark is dropped, and a file that is not valid
// UTF-8 is read as Windows-1252). Aliases are matched as whole texts without
// regard to letter case; when an alias stands twice, its first line counts.
class Libreta {
 public:
  Libreta() = default;
  // Throws ErrorEjecucion kErrorConfiguracion naming the file (and the line)
  // when it cannot be read (LeerArchivoPrivado: a regular file of at most
  // 1 MiB), can be changed by another user (ComprobarArchivoPrivado) or holds
  // a line that is not an alias with a valid mailbox.
  static Libreta CargarDe(const QString& ruta);

  std::optional<Buzon> Buscar(const QString& alias) const;

 private:
  // By case-folded alias, so that a long book and many recipients do not
  // multiply into each other.
  QHash<QString, Buzon> entradas_;
};

// Resolves one recipient entry: a valid mailbox resolves to itself, otherwise
// an alias of `libreta` (which may be null: no address book) to its mailbox.
// Anything else, the empty entry included, throws ErrorEjecucion
// kErrorCorreoDestinatarioDesconocido with the entry in the description.
Buzon ResolverDestinatario(const QString& entrada, const Libreta* libreta);

// The operator text of an unknown recipient.
QString TextoDestinatarioDesconocido(const QString& entrada);
