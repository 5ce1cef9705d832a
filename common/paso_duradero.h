#pragma once

// The name of the environment variable that PasoDuradero looks at.
inline constexpr char kVariableMatarEn[] = "CARTERO_MATAR_EN";

// Marks a step after which what a program has written to disk changes (a
// temporary made durable, a journal written, an addition made, a file put
// in place). When the environment variable CARTERO_MATAR_EN names `paso`,
// the process kills itself there with SIGKILL, as the out-of-memory killer
// or a power cut would, so that a test can stop the real program at each
// such step deterministically and look at what it left. Otherwise it does
// nothing; the variable is read once per process.
void PasoDuradero(const char* paso);
