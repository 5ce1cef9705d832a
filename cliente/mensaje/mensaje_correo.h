#pragma once

#include <QString>
#include <vector>

#include "cliente/mensaje/buzon.h"

struct Adjunto {
  QString Nombre;  // as the recipient sees it; cleaned before use
  QString Ruta;    // the file on disk
};

// One message as the messages control holds it, recipients resolved.
struct MensajeCorreo {
  Buzon De;
  std::vector<Buzon> Para;
  std::vector<Buzon> Copia;
  QString Asunto;
  QString Nota;
  std::vector<Adjunto> Adjuntos;
};
