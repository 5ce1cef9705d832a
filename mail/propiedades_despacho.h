#pragma once

#include <QString>
#include <cstdint>

#include "common/error.h"
#include "mail/vbmail.h"

// What each dispatch identifier of the two controls holds and how it may be
// used, so that a read or write of the wrong kind fails as the controls do.

// The kind of value an identifier holds.
enum class ClaseValor { Corto, Largo, Texto, SiNo };

struct Propiedad {
  int id;
  ClaseValor clase;
  bool lectura;
  bool escritura;
};

extern const Propiedad kPropiedadesSesion[7];
extern const Propiedad kPropiedadesMensajes[11];

// "un entero de 16 bits", "un texto"...: how a kind is named in descriptions.
QString NombreClase(ClaseValor clase);
// The kind of `valor`.
ClaseValor ClaseDe(const ValorDespacho& valor);
// The value an identifier of kind `clase` starts with (0, "", no).
ValorDespacho ValorInicial(ClaseValor clase);

// Finds `id` in `tabla` and checks the access; `valor` is checked for kind on
// writes. Throws the component's errors naming the control.
const Propiedad& Buscar(const Propiedad* inicio, const Propiedad* fin, const QString& control,
                        int id, bool escritura, const ValorDespacho* valor);

// The failure of an index beyond 0..`maximo`; `que` names what is indexed.
ErrorEjecucion FueraDeIntervalo(const QString& que, int indice, int maximo);
