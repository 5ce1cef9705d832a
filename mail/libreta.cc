/*
 * Reads the address book into a hash of mailboxes by alias and turns what a caller typed into a
 * mailbox. Loading is all or nothing: one malformed line throws, so no half-read book is returned.
 * Aliases are case-folded both when stored and when looked up, and the two must stay alike.
 */
#include "mail/libreta.h"

#include <QStringList>

#include "common/archivo_privado.h"
#include "common/error.h"
#include "common/texto.h"
#include "mail/errores_correo.h"

Libreta Libreta::CargarDe(const QString& ruta) {
  // Whoever can change it can redirect the mail.
  const QByteArray contenido =
      LeerArchivoPrivado(ruta, QStringLiteral("la libreta de direcciones"));
  Libreta libreta;
  // Written on Linux it is UTF-8, maybe with a byte-order mark in front of
  // the first alias; an older one may still be Windows-1252.
  const QStringList lineas = DecodificarTexto(contenido, Codificacion::Automatica).split(u'\n');
  for (qsizetype i = 0; i < lineas.size(); ++i) {
    // Trimming also drops the CR that a file with CR LF line ends leaves after the split.
    const QString linea = lineas[i].trimmed();
    if (linea.isEmpty() || linea.startsWith(u'#')) continue;
    // Only the first "=" separates; later ones stay in the mailbox text. Testing for > 0 refuses
    // both a line without "=" (-1) and one that starts with it (0).
    const qsizetype igual = linea.indexOf(u'=');
    const QString alias = igual > 0 ? linea.left(igual).trimmed() : QString();
    const auto buzon = igual > 0 ? AnalizarBuzon(linea.mid(igual + 1)) : std::nullopt;
    if (alias.isEmpty() || !buzon) {
      throw ErrorEjecucion(kErrorConfiguracion,
                           QStringLiteral("La línea %1 de la libreta de direcciones «%2» no tiene "
                                          "la forma «alias = Nombre <dirección>»")
                               .arg(i + 1)
                               .arg(ruta));
    }
    // The first line of an alias counts.
    const QString clave = alias.toCaseFolded();
    // QHash::insert would replace the earlier mailbox, hence the test.
    if (!libreta.entradas_.contains(clave)) libreta.entradas_.insert(clave, *buzon);
  }
  return libreta;
}

std::optional<Buzon> Libreta::Buscar(const QString& alias) const {
  const auto encontrada = entradas_.constFind(alias.toCaseFolded());
  if (encontrada == entradas_.cend()) return std::nullopt;
  return *encontrada;
}

QString TextoDestinatarioDesconocido(const QString& entrada) {
  return QStringLiteral(
             "Destinatario desconocido: «%1» no es una dirección de correo válida ni un alias "
             "de la libreta de direcciones")
      .arg(entrada);
}

Buzon ResolverDestinatario(const QString& entrada, const Libreta* libreta) {
  // The address reading goes first, so an alias that is itself a valid mailbox is never looked up.
  if (auto buzon = AnalizarBuzon(entrada)) return *buzon;
  if (libreta != nullptr && !entrada.trimmed().isEmpty()) {
    if (auto buzon = libreta->Buscar(entrada.trimmed())) return *buzon;
  }
  // The description quotes the entry untrimmed, just as it was given.
  throw ErrorEjecucion(kErrorCorreoDestinatarioDesconocido, TextoDestinatarioDesconocido(entrada));
}
