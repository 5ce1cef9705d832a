#pragma once

#include <sys/types.h>

#include <QByteArray>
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

// The most a profile or an address book may hold. Both are a few lines; the
// bound keeps a mistaken path (a disk image, a sparse file) from filling the
// memory.
constexpr qint64 kTamanoMaximoPrivado = 1024 * 1024;

// Reads the whole file `ruta` (`que`, as for ComprobarArchivoPrivado) once it
// has passed ComprobarArchivoPrivado. Only a regular file is read, opened
// without waiting (a FIFO with no writer never blocks it), and at most
// kTamanoMaximoPrivado bytes. Throws ErrorEjecucion kErrorConfiguracion
// "No se puede leer <que> «<ruta>»: <reason>" naming the system's reason, the
// kind of file, or the size.
QByteArray LeerArchivoPrivado(const QString& ruta, const QString& que);
