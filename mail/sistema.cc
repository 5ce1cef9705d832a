/*
 * Small wrappers over system calls: closing an owned descriptor, sorting disk errors by class,
 * encoding paths and ignoring SIGPIPE.
 */
#include "mail/sistema.h"

#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <csignal>
#include <mutex>

int Descriptor::Cerrar() {
  // A closed descriptor holds -1, so closing twice, or destroying it after Cerrar, does nothing.
  if (fd_ < 0) return 0;
  // Linux releases the descriptor even when close fails: never retry it.
  const int resultado = ::close(fd_);
  fd_ = -1;
  return resultado == 0 ? 0 : errno;
}

ClaseFallo ClaseErrorDisco(int error) {
  return error == ENOSPC || error == EDQUOT ? ClaseFallo::Temporal : ClaseFallo::Permanente;
}

QByteArray RutaLocal(const QString& ruta) { return QFile::encodeName(ruta); }

void IgnorarSigpipe() {
  static std::once_flag una;
  std::call_once(una, [] { std::signal(SIGPIPE, SIG_IGN); });
}
