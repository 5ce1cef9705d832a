/*
 * Builds the answer to a general option as text, writes it in the local encoding and turns the
 * outcome into an exit status.
 */
#include "common/opciones_programa.h"

#include <cstdio>
#include <cstring>

#include "common/codigos_salida.h"
#include "version_cartero.h"

QString VersionCartero() { return QString::fromLatin1(kVersionCartero); }

std::optional<int> AtenderOpcionGeneral(int argc, char** argv, const char* programa,
                                        const QString& uso) {
  // argv[0] counts too, so 2 means exactly one argument.
  if (argc != 2) return std::nullopt;
  const char* opcion = argv[1];
  QString texto;
  if (std::strcmp(opcion, "--help") == 0 || std::strcmp(opcion, "-h") == 0) {
    texto = uso;
  } else if (std::strcmp(opcion, "--version") == 0 || std::strcmp(opcion, "-V") == 0) {
    texto = QString::fromUtf8(programa) + u' ' + VersionCartero();
  } else {
    return std::nullopt;
  }
  if (!texto.endsWith(u'\n')) texto += u'\n';
  const QByteArray bytes = texto.toLocal8Bit();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
  // fwrite may only have filled the buffer; flushing here lets a full disk show in the exit
  // status.
  return std::fflush(stdout) == 0 ? kSalidaBien : kSalidaEntradaSalida;
}
