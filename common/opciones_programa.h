#pragma once

#include <QString>
#include <optional>

// The version of this build: the project's version, followed by
// "+git.<commit>" when it was built from a git checkout ("0.1.0+git.81e3def0a1b2").
QString VersionCartero();

// The options that every program answers the same way, given as its only
// argument: "--help" or "-h" print `uso` (a few lines naming the man page),
// "--version" or "-V" print "<programa> <VersionCartero()>", both on standard
// output. Returns the exit status when the arguments were one of them
// (kSalidaBien, or kSalidaEntradaSalida with the reason on standard error when
// the text could not be written), nothing otherwise (the program goes on with
// its own command line).
std::optional<int> AtenderOpcionGeneral(int argc, char** argv, const char* programa,
                                        const QString& uso);
