#include "startup/lectura_perfil.h"

#include "common/error.h"

namespace {

// ";", four lowercase ASCII letters, "@". Checked by hand: a regular
// expression costs its compilation at every start for six characters.
bool FormaMarcaValida(const QString& marca) {
  if (marca.size() != 6 || marca.front() != u';' || marca.back() != u'@') return false;
  for (qsizetype i = 1; i < 5; ++i) {
    if (marca[i] < u'a' || marca[i] > u'z') return false;
  }
  return true;
}

}  // namespace

QString LeerMarcaAcceso(const Perfil& perfil) {
  QString marca = qEnvironmentVariable("CARTERO_MARCA");
  QString origen = QStringLiteral("de la variable CARTERO_MARCA");
  if (marca.isEmpty()) {
    marca = perfil.Valor(QStringLiteral("marca")).value_or(QString());
    origen = perfil.Ruta().isEmpty() ? QStringLiteral("del perfil")
                                     : QStringLiteral("del perfil «%1»").arg(perfil.Ruta());
  }
  if (marca.isEmpty()) {
    throw ErrorEjecucion(kErrorConfiguracion,
                         QStringLiteral("No se ha configurado la marca de acceso: falta «marca» en "
                                        "el perfil o la variable CARTERO_MARCA"));
  }
  if (!FormaMarcaValida(marca)) {
    throw ErrorEjecucion(kErrorConfiguracion,
                         QStringLiteral("La marca de acceso %1 no es válida: debe ser «;», "
                                        "cuatro letras minúsculas y «@»")
                             .arg(origen));
  }
  return marca;
}

Codificacion LeerCodificacion(const Perfil& perfil) {
  const QString valor = perfil.Valor(QStringLiteral("codificacion")).value_or(QString());
  if (valor.isEmpty()) return Codificacion::Automatica;
  if (const auto codificacion = AnalizarCodificacion(valor)) return *codificacion;
  const QString nombre = perfil.Ruta().isEmpty() ? QStringLiteral("perfil")
                                                 : QStringLiteral("perfil «%1»").arg(perfil.Ruta());
  throw ErrorEjecucion(kErrorConfiguracion,
                       QStringLiteral("La clave «codificacion» del %1 debe ser «auto», «utf-8» o "
                                      "«windows-1252», no «%2»")
                           .arg(nombre, valor));
}
