#include "common/opciones_programa.h"

#include <QStringList>
#include <cstring>

#include "common/codigos_salida.h"
#include "common/linea_visible.h"
#include "version_cartero.h"

QString VersionCartero() { return QString::fromLatin1(kVersionCartero); }

std::optional<int> AtenderOpcionGeneral(int argc, char** argv, const char* programa,
                                        const QString& uso) {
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
  // Line by line through the one standard output, so that help lost to a
  // full disk or a closed pipe is said, as any other lost output is.
  if (texto.endsWith(u'\n')) texto.chop(1);
  SalidaEstandar salida(QString::fromUtf8(programa));
  for (const QString& linea : texto.split(u'\n')) salida.Escribir(linea);
  return salida.Estado(kSalidaBien);
}
