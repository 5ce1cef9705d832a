#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include "common/disco.h"

// The journal that lets an addition to a file be taken back when the program
// was killed before the whole it belongs to was complete (SIGKILL, the
// out-of-memory killer, a power cut). It is written, durably, before the
// addition begins, beside the file ("<file>.diario"), noting the file's
// length and identity; it is removed once the addition and everything handed
// over with it are in place. A journal found later therefore means that the
// addition may be partial, or that what was to go with it may not have gone:
// the file is cut back to the length noted.

// "<ruta>.diario".
QString RutaDiario(const QString& ruta);

// The journal's text for a file of `longitud` bytes whose Disco::Identidad is
// `identidad`.
QByteArray TextoDiario(qint64 longitud, const QString& identidad);

// Writes the journal of `ruta`, whose length is `longitud` now, and makes its
// content and its name durable. Fails as Disco does; `ruta` is not touched.
void AnotarDiario(Disco& disco, const QString& ruta, qint64 longitud);

// Removes the journal of `ruta`; with `duradero`, durably. Fails as Disco
// does. Once what the journal guards is complete and in place, its removal
// need not be durable: a journal that a power cut brings back has the next
// run cut the addition off, as if this whole had never been handed over,
// while what was written anew with it is written anew again by that run.
void BorrarDiario(Disco& disco, const QString& ruta, bool duradero);

// When `ruta` has a journal: cuts the file back to the length the journal
// notes, durably, and removes the journal; returns true. The file is cut
// only while it is the one the journal names and no shorter than that
// length (a file the operator replaced or emptied meanwhile is not ours to
// cut). A journal that does not read whole was never acted on, since the
// addition starts only once it is durable, and is removed. Fails as Disco
// does, the journal then left for the next try.
bool DeshacerAnexoPendiente(Disco& disco, const QString& ruta);
