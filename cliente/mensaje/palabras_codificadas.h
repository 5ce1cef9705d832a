#pragma once

#include <QByteArray>
#include <QString>

#include "cliente/mensaje/plegador.h"

// Appends `texto` to `plegador` as RFC 2047 encoded-words in UTF-8, the first
// after `espacio` and each other after one space or a fold. Readers drop the
// white space between two encoded-words, so all of `texto`, its own white
// space (spaces and tabs) included, goes inside them.
//
// Each word is at most 75 characters, holds whole characters and ends where
// `texto` has white space, unless a run of non-space characters does not fit
// in one word. A word is "=?UTF-8?B?...?=" when its base64 needs no "=" padding
// or it is the last one; otherwise "=?UTF-8?Q?...?=", written with the few
// characters RFC 2047 allows in a display name. GMime joins adjacent B words
// before decoding them and drops what follows one that ends in padding.
//
// With `llenarPrimeraLinea`, when nothing is on `plegador` yet, a run that
// does not fit on the first line is cut there rather than moved whole to the
// next: an unstructured header whose first line is empty is read with a space
// in front of its text. Not for display names: Python shows a cut inside one
// as a space, and reads a name on the next line without one.
void AnadirCodificado(Plegador& plegador, const QByteArray& espacio, const QString& texto,
                      bool llenarPrimeraLinea = false);

// `texto` as one encoded-word, whatever its length: B when that fits in 75
// characters or is the shorter, Q otherwise. Pure.
QByteArray PalabraUnica(const QString& texto);

// The most characters an encoded-word may take (RFC 2047).
constexpr qsizetype kPalabraCodificada = 75;
