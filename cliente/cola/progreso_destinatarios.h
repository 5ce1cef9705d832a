#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "common/sistema_archivos.h"

// Which recipients of a queued message already have it, when its list went
// out over several transactions and not all of them succeeded. Kept beside
// the envelope as the file `entregados` of the message folder: UTF-8 lines
// "entregado <address>", one per recipient, appended after each transaction
// the server accepted and flushed to disk before the next one starts, so that
// a run killed between two transactions neither loses a recipient nor sends
// anyone the message twice. A last line without its line end was cut short
// by such a kill and does not count. The file goes where its folder goes
// (fallidos and back) and with it; a message without one has reached nobody.

inline constexpr char kArchivoEntregados[] = "entregados";

// Pure functions: the lines for `entregados`, and the addresses a file's
// text names (its well-formed, complete lines, repeats left out).
QByteArray EscribirEntregados(const QStringList& entregados);
QStringList LeerEntregados(const QByteArray& texto);

// `destinatarios` without those in `entregados`, in their order. Pure.
QStringList Pendientes(const QStringList& destinatarios, const QStringList& entregados);

// The recipients that the message folder open as `carpeta` records; none
// when it has no such file or it cannot be read.
QStringList EntregadosEn(int carpeta);

// Appends `entregados` to the file of the message folder at `carpeta`,
// creating it 0600 when missing, through `sistema`; on disk (the file and the
// folder's entry flushed) when it returns. A last line that was cut short is
// ended first. Throws FalloCorreo CausaFallo::Cola, temporary for a full
// disk or quota.
void AnotarEntregados(SistemaArchivos& sistema, const QString& carpeta,
                      const QStringList& entregados);

// What a failure's description gets when some recipients already have the
// message: how many of how many, and who does not, the first few by name.
// Empty when `entregados` is 0.
QString NotaEntregaParcial(qsizetype entregados, qsizetype total, const QStringList& pendientes);
