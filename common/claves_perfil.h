#pragma once

#include <QString>
#include <QStringList>

// The keys a profile may hold: every key that some part of the mailer or the
// queue command reads. A profile line with any other key is refused, so a
// misspelt key is never silently ignored (msmtp refuses unknown commands the
// same way).
const QStringList& ClavesPerfil();

// The known key nearest to `clave` (letter case ignored): the one fewest
// single-letter insertions, deletions, substitutions or swaps of two
// neighbours away, when that is close enough to be a slip of the fingers (at
// most a third of the longer word, and never more than 3); empty otherwise.
// Pure function.
QString ClaveParecida(const QString& clave);
