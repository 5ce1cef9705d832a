#pragma once

#include <QString>

#include "common/perfil.h"
#include "common/texto.h"

// The access marker of this deployment: CARTERO_MARCA, or the profile's
// `marca`. Throws ErrorEjecucion kErrorConfiguracion when it is missing or is
// not ";", four lower-case ASCII letters and "@".
QString LeerMarcaAcceso(const Perfil& perfil);

// How this deployment's definition files are read: the profile's
// `codificacion`, "auto" (the default), "utf-8" or "windows-1252" in any
// letter case. Throws ErrorEjecucion kErrorConfiguracion naming the key and
// the file for any other value.
Codificacion LeerCodificacion(const Perfil& perfil);
