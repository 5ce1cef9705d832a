#pragma once

#include <sys/types.h>

#include <QString>

// Whether the queue's folders and a message's files may be trusted: the
// queue decides what is sent with the user's credentials, so nothing in it
// may be another user's or writable by others.

// Why the queue's folder `ruta` (`que`: "la cola de salida", "fallidos")
// must not be used by the user `usuario`, in Spanish with the remedy
// (chown, chmod 700); empty when it may. It must be a folder, not a symbolic
// link (`modo` as lstat gives it), belong to `usuario` and be open to nobody
// else (no permission bit for group or others). Pure function.
QString ProblemaCarpetaCola(const QString& que, const QString& ruta, uid_t dueno, mode_t modo,
                            uid_t usuario, const QString& nombreUsuario);

// Why the message folder open as `carpeta`, or its files `mensaje` and
// `sobre`, must not be trusted, in Spanish: another user owns it or others
// may write it. Empty when it may be trusted.
QString ProblemaPropiedadMensaje(int carpeta);
