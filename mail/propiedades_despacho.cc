/*
 * Holds the rules of access to the two controls' identifiers and enforces them. Buscar takes one
 * of the tables and checks, in this order, that the identifier exists, that it may be read or
 * written, and that a given value is of the right kind. ClaseDe and ValorInicial go opposite ways
 * between a value and its kind, so they must agree on which alternative stands for which kind.
 */
#include "mail/propiedades_despacho.h"

#include <algorithm>

#include "mail/errores_correo.h"

// Columns are identifier, kind, readable, writable. The action can only be written and the session
// identifier only read. The row count is repeated in the header's declaration and must change with
// it.
const Propiedad kPropiedadesSesion[7] = {
    {kSesionAccion, ClaseValor::Corto, false, true},
    {kSesionIdentificador, ClaseValor::Largo, true, false},
    {kSesionContrasena, ClaseValor::Texto, true, true},
    {kSesionUsuario, ClaseValor::Texto, true, true},
    {kSesionDescargar, ClaseValor::SiNo, true, true},
    {kSesionNuevaSesion, ClaseValor::SiNo, true, true},
    {kSesionMostrarDialogo, ClaseValor::SiNo, true, true},
};

// Here the attachment count can only be read and the action only written; the other rows allow
// both.
const Propiedad kPropiedadesMensajes[11] = {
    {kMensajesModo, ClaseValor::Largo, true, true},
    {kMensajesSesion, ClaseValor::Largo, true, true},
    {kMensajesAdjuntos, ClaseValor::Largo, true, false},
    {kMensajesIndiceAdjunto, ClaseValor::Largo, true, true},
    {kMensajesNombreAdjunto, ClaseValor::Texto, true, true},
    {kMensajesRutaAdjunto, ClaseValor::Texto, true, true},
    {kMensajesPosicionAdjunto, ClaseValor::Corto, true, true},
    {kMensajesAsunto, ClaseValor::Texto, true, true},
    {kMensajesTexto, ClaseValor::Texto, true, true},
    {kMensajesAcuse, ClaseValor::SiNo, true, true},
    {kMensajesAccion, ClaseValor::Corto, false, true},
};

QString NombreClase(ClaseValor clase) {
  switch (clase) {
    case ClaseValor::Corto:
      return QStringLiteral("un entero de 16 bits");
    case ClaseValor::Largo:
      return QStringLiteral("un entero de 32 bits");
    case ClaseValor::Texto:
      return QStringLiteral("un texto");
    case ClaseValor::SiNo:
      return QStringLiteral("un valor sí/no");
  }
  return {};
}

ClaseValor ClaseDe(const ValorDespacho& valor) {
  // The index is the alternative's position in ValorDespacho, so reordering that type would
  // silently change the kinds reported here.
  switch (valor.index()) {
    case 0:
      return ClaseValor::Corto;
    case 1:
      return ClaseValor::Largo;
    case 2:
      return ClaseValor::Texto;
    default:
      return ClaseValor::SiNo;
  }
}

ValorDespacho ValorInicial(ClaseValor clase) {
  switch (clase) {
    case ClaseValor::Corto:
      // The explicit width picks the alternative: a bare 0 is an int, which would not read back as
      // Corto.
      return int16_t{0};
    case ClaseValor::Largo:
      return int32_t{0};
    case ClaseValor::Texto:
      return QString();
    case ClaseValor::SiNo:
      return false;
  }
  return false;
}

const Propiedad& Buscar(const Propiedad* inicio, const Propiedad* fin, const QString& control,
                        int id, bool escritura, const ValorDespacho* valor) {
  // `fin` is one past the last row, as in the standard algorithms, and doubles as the "not found"
  // result.
  const Propiedad* p = std::find_if(inicio, fin, [id](const Propiedad& q) { return q.id == id; });
  if (p == fin) {
    throw ErrorEjecucion(
        kErrorCorreoIdentificador,
        QStringLiteral("El control de %1 no tiene el identificador %2").arg(control).arg(id));
  }
  // Only the flag for the requested direction counts: writing a read-only identifier fails here
  // even when the value's kind is right.
  if (escritura ? !p->escritura : !p->lectura) {
    throw ErrorEjecucion(
        kErrorCorreoIdentificador,
        QStringLiteral("El identificador %1 del control de %2 no se puede %3")
            .arg(id)
            .arg(control, escritura ? QStringLiteral("escribir") : QStringLiteral("leer")));
  }
  // A null `valor` skips this check. Kinds must match exactly, with no widening: a 16-bit integer
  // is refused where a 32-bit one is expected.
  if (valor != nullptr && ClaseDe(*valor) != p->clase) {
    throw ErrorEjecucion(kErrorCorreoTipoValor,
                         QStringLiteral("El identificador %1 del control de %2 espera %3, no %4")
                             .arg(id)
                             .arg(control, NombreClase(p->clase), NombreClase(ClaseDe(*valor))));
  }
  // The reference points into the caller's table and lives as long as that table does.
  return *p;
}

// Builds the error without throwing it; that is left to the caller. `maximo` is itself a valid
// index in the text: with 4, the interval reads 0 to 4.
ErrorEjecucion FueraDeIntervalo(const QString& que, int indice, int maximo) {
  return ErrorEjecucion(kErrorCorreoValor,
                        QStringLiteral("El índice de %1 %2 está fuera del intervalo de 0 a %3")
                            .arg(que)
                            .arg(indice)
                            .arg(maximo));
}
