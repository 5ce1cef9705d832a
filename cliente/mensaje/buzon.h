#pragma once

#include <QString>
#include <optional>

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
