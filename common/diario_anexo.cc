#include "common/diario_anexo.h"

#include <QList>
#include <memory>

#include "common/error.h"
#include "common/paso_duradero.h"

namespace {

const QByteArray kCabecera = "cartero: diario de un anexo\n";

// The journal's whole content, or an empty one when there is none; a
// journal is a few dozen bytes.
QByteArray LeerDiario(Disco& disco, const QString& diario, bool& existe) {
  std::unique_ptr<FlujoLectura> lectura;
  try {
    lectura = disco.AbrirLectura(diario);
  } catch (const ErrorEjecucion& error) {
    if (error.Numero() != kErrorArchivoNoEncontrado) throw;
    existe = false;
    return {};
  }
  existe = true;
  QByteArray texto;
  char trozo[512];
  while (const qsizetype leidos = lectura->Leer(trozo, sizeof trozo)) {
    texto.append(trozo, leidos);
    if (texto.size() > 4096) break;  // not one of ours
  }
  return texto;
}

}  // namespace

QString RutaDiario(const QString& ruta) { return ruta + QStringLiteral(".diario"); }

QByteArray TextoDiario(qint64 longitud, const QString& identidad) {
  return kCabecera + "longitud " + QByteArray::number(longitud) + "\narchivo " +
         identidad.toUtf8() + "\nfin\n";
}

void AnotarDiario(Disco& disco, const QString& ruta, qint64 longitud) {
  const QString diario = RutaDiario(ruta);
  const QByteArray texto = TextoDiario(longitud, disco.Identidad(ruta));
  std::unique_ptr<FlujoEscritura> escritura = disco.AbrirEscritura(diario, false);
  try {
    escritura->Escribir(texto.constData(), texto.size());
    escritura->Sincronizar();
    escritura->Cerrar();
    disco.SincronizarCarpeta(diario);
  } catch (const ErrorEjecucion&) {
    // Half a journal would only be removed by the next run; nothing has
    // been added yet, so it goes now.
    escritura.reset();
    try {
      disco.Borrar(diario);
    } catch (const ErrorEjecucion&) {
    }
    throw;
  }
}

void BorrarDiario(Disco& disco, const QString& ruta, bool duradero) {
  const QString diario = RutaDiario(ruta);
  if (disco.Borrar(diario) && duradero) disco.SincronizarCarpeta(diario);
}

bool DeshacerAnexoPendiente(Disco& disco, const QString& ruta) {
  bool existe = false;
  const QByteArray texto = LeerDiario(disco, RutaDiario(ruta), existe);
  if (!existe) return false;
  // A journal cut short by a kill ends before its last line.
  const QList<QByteArray> lineas = texto.split('\n');
  bool entero = texto.startsWith(kCabecera) && texto.endsWith("\nfin\n") && lineas.size() == 5 &&
                lineas[1].startsWith("longitud ") && lineas[2].startsWith("archivo ");
  const qint64 longitud = entero ? lineas[1].mid(9).toLongLong(&entero) : -1;
  if (entero && longitud >= 0 && QString::fromUtf8(lineas[2].mid(8)) == disco.Identidad(ruta)) {
    std::unique_ptr<FlujoEscritura> escritura = disco.AbrirEscritura(ruta, true);
    if (escritura->Tamano() >= longitud) {
      escritura->Truncar(longitud);
      escritura->Sincronizar();
    }
    escritura->Cerrar();
    PasoDuradero("recortado");
  }
  // Durably: a new addition may follow at once, under a journal of its own.
  BorrarDiario(disco, ruta, true);
  return true;
}
