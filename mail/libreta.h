#pragma once

#include <QString>
#include <optional>
#include <utility>
#include <vector>

// One mailbox: an optional display name and an address (the RFC 5322
// local-part@domain form in ASCII; an internationalised domain is kept in its
// ACE form).
struct Buzon {
  QString Nombre;
  QString Direccion;

  bool operator==(const Buzon&) const = default;
};

// Reads `texto` as one mailbox: "ana@example.org", "<ana@example.org>",
// "Ana Pérez <ana@example.org>" or "\"Pérez, Ana\" <ana@example.org>", with
// spaces around it. Returns nothing when it is not exactly one valid mailbox
// (two addresses, a bare name, a local part with spaces...). Pure function.
std::optional<Buzon> AnalizarBuzon(const QString& texto);

// The address book of the profile key `libreta`: UTF-8 lines
// `alias = Display Name <address>`, blank lines and lines starting with "#"
// ignored (a leading byte-order mark is dropped, and a file that is not valid
// UTF-8 is read as Windows-1252). Aliases are matched as whole texts without
// regard to letter case; when an alias stands twice, its first line counts.
class Libreta {
 public:
  Libreta() = default;
  // Throws ErrorEjecucion kErrorConfiguracion naming the file (and the line)
  // when it cannot be read or holds a line that is not an alias with a valid
  // mailbox.
  static Libreta CargarDe(const QString& ruta);

  std::optional<Buzon> Buscar(const QString& alias) const;

 private:
  std::vector<std::pair<QString, Buzon>> entradas_;
};

// Resolves one recipient entry: a valid mailbox resolves to itself, otherwise
// an alias of `libreta` (which may be null: no address book) to its mailbox.
// Anything else, the empty entry included, throws ErrorEjecucion
// kErrorCorreoDestinatarioDesconocido with the entry in the description.
Buzon ResolverDestinatario(const QString& entrada, const Libreta* libreta);

// The operator text of an unknown recipient; tests spell it out.
QString TextoDestinatarioDesconocido(const QString& entrada);
