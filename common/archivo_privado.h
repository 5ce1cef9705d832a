#pragma once

#include <sys/types.h>

#include <QString>

// Files whose content decides what the mailer runs or where mail goes (the
// profile, with its password command; the address book) are refused when
// someone other than their user can change them, as OpenSSH refuses a
// configuration with "bad owner or permissions".

// Owner and permission bits of a file or folder.
struct Propiedad {
  uid_t Dueno = 0;
  mode_t Modo = 0;  // st_mode
};

// Why the file `ruta` (`archivo`), held in the folder `rutaCarpeta`
// (`carpeta`), must not be used by the user `usuario`, in Spanish with the
// remedy; empty when it may. The file must belong to `usuario` or to root and
// must not be writable by group or others; the folder must belong to
// `usuario` or to root and must not be writable by group or others unless it
// is sticky (like /tmp, where only a file's owner may replace it). `que`
// names the file for the description: "el perfil", "la libreta de
// direcciones". Pure function.
QString ProblemaArchivoPrivado(const QString& que, const QString& ruta, const Propiedad& archivo,
                               const QString& rutaCarpeta, const Propiedad& carpeta, uid_t usuario);

// Checks the open file `descriptor`, read from `ruta`, and the folder that
// holds it (both the folder named by `ruta` and, for a symbolic link, the
// folder of the file it leads to) for the effective user of this process.
// Throws ErrorEjecucion kErrorConfiguracion with ProblemaArchivoPrivado's
// description, or naming the system's reason when they cannot be examined.
void ComprobarArchivoPrivado(int descriptor, const QString& ruta, const QString& que);
