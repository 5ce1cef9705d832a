#include "common/archivos.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "common/archivo_abierto.h"
#include "common/campo_csv.h"
#include "common/delimitadores.h"
#include "common/diario_anexo.h"
#include "common/error.h"
#include "common/paso_duradero.h"
#include "common/texto.h"
#include "common/validador_utf8.h"

namespace {

constexpr qsizetype kTamanoBufer = 256 * 1024;

ErrorEjecucion ErrorModo(const QString& ruta) {
  return ErrorEjecucion(kErrorModoArchivo,
                        QStringLiteral("El archivo «%1» no está abierto en ese modo").arg(ruta));
}

ErrorEjecucion ErrorFin(const QString& ruta) {
  return ErrorEjecucion(kErrorEntradaPasadaFinal,
                        QStringLiteral("La entrada pasa del final del archivo «%1»").arg(ruta));
}

// Whether there is no file at `ruta`. Anything else that keeps it from
// being read (a folder that is missing, a FIFO, refused access) is left for
// the opening that follows to tell as it always has.
bool Falta(Disco& disco, const QString& ruta) {
  try {
    disco.AbrirLectura(ruta);
  } catch (const ErrorEjecucion& error) {
    return error.Numero() == kErrorArchivoNoEncontrado;
  }
  return false;
}

}  // namespace

QString TextoTamano(qsizetype bytes) {
  if (bytes >= (1 << 20) && bytes % (1 << 20) == 0) {
    return QStringLiteral("%1 MiB").arg(bytes >> 20);
  }
  if (bytes >= 1024 && bytes % 1024 == 0) return QStringLiteral("%1 KiB").arg(bytes >> 10);
  return QStringLiteral("%1 bytes").arg(bytes);
}

ArchivosSecuenciales::ArchivosSecuenciales(Disco& disco) : disco_(disco) {}

ArchivosSecuenciales::~ArchivosSecuenciales() {
  // Ending the program closes every file; a failure then has nobody to tell.
  try {
    CerrarTodos();
  } catch (const ErrorEjecucion&) {
  }
}

int ArchivosSecuenciales::SiguienteLibre() const {
  int numero = 1;
  for (const auto& [usado, archivo] : abiertos_) {
    if (usado != numero) break;
    ++numero;
  }
  return numero;
}

void ArchivosSecuenciales::Abrir(int numero, const QString& ruta, Modo modo, Entrega entrega) {
  if (numero <= 0 || abiertos_.count(numero) != 0) {
    throw ErrorEjecucion(kErrorNombreArchivo,
                         QStringLiteral("El número de archivo %1 no está libre").arg(numero));
  }
  auto archivo = std::make_unique<Archivo>();
  archivo->ruta = ruta;
  archivo->bufer.resize(kTamanoBufer);
  if (modo == Modo::Lectura) {
    archivo->lectura = disco_.AbrirLectura(ruta);
    archivo->SaltarMarcaUtf8();
  } else {
    // Checked before opening: emptying a file that is being read would lose it.
    const QString identidad = disco_.Identidad(ruta);
    for (const auto& [otro, abierto] : abiertos_) {
      if (abierto->identidad == identidad) {
        throw ErrorEjecucion(kErrorArchivoYaAbierto,
                             QStringLiteral("El archivo «%1» ya está abierto").arg(ruta));
      }
    }
    // An addition that a killed run left half-made is taken back before
    // anything else is added.
    if (modo == Modo::Anexar && entrega == Entrega::AlConfirmar) {
      DeshacerAnexoPendiente(disco_, ruta);
      // Made only when confirmed, so that a run that never confirms leaves
      // no file where there was none.
      archivo->crearAlConfirmar = Falta(disco_, ruta);
    }
    if ((entrega == Entrega::AlEscribir || modo == Modo::Anexar) && !archivo->crearAlConfirmar) {
      archivo->escritura = disco_.AbrirEscritura(ruta, modo == Modo::Anexar);
    }
    if (entrega == Entrega::AlConfirmar) archivo->aparte = disco_.CrearTemporal(ruta);
  }
  archivo->identidad = disco_.Identidad(ruta);
  abiertos_.emplace(numero, std::move(archivo));
}

int ArchivosSecuenciales::AbrirLibre(const QString& ruta, Modo modo, Entrega entrega) {
  const int numero = SiguienteLibre();
  Abrir(numero, ruta, modo, entrega);
  return numero;
}

ArchivosSecuenciales::Archivo& ArchivosSecuenciales::Obtener(int numero) {
  const auto encontrado = abiertos_.find(numero);
  if (encontrado == abiertos_.end()) {
    throw ErrorEjecucion(kErrorNombreArchivo,
                         QStringLiteral("El archivo número %1 no está abierto").arg(numero));
  }
  return *encontrado->second;
}

ArchivosSecuenciales::Archivo& ArchivosSecuenciales::ObtenerLectura(int numero) {
  Archivo& archivo = Obtener(numero);
  if (!archivo.lectura) throw ErrorModo(archivo.ruta);
  return archivo;
}

ArchivosSecuenciales::Archivo& ArchivosSecuenciales::ObtenerEscritura(int numero) {
  Archivo& archivo = Obtener(numero);
  if (!archivo.Escribe()) throw ErrorModo(archivo.ruta);
  return archivo;
}

bool ArchivosSecuenciales::EstaAbierto(int numero) const { return abiertos_.count(numero) != 0; }

bool ArchivosSecuenciales::MismoArchivo(const QString& una, const QString& otra) {
  return disco_.Identidad(una) == disco_.Identidad(otra);
}

bool ArchivosSecuenciales::Fin(int numero) { return !ObtenerLectura(numero).Rellenar(); }

void ArchivosSecuenciales::LimitarCampos(int numero, qsizetype maximo, const QString& nombre) {
  Archivo& archivo = ObtenerLectura(numero);
  archivo.limiteCampo = maximo;
  archivo.nombreCampo = nombre;
}

qint64 ArchivosSecuenciales::LineaDe(int numero, QByteArrayView campo) {
  Archivo& archivo = ObtenerLectura(numero);
  return archivo.LineaEn(archivo.desplazamiento + (campo.data() - archivo.bufer.data()));
}

bool ArchivosSecuenciales::TieneMarcaUtf8(int numero) { return ObtenerLectura(numero).marcaUtf8; }

bool ArchivosSecuenciales::EsUtf8(int numero) {
  const Archivo& archivo = ObtenerLectura(numero);
  return archivo.agotado ? archivo.utf8.Completo() : archivo.utf8.Valido();
}

bool ArchivosSecuenciales::EsAscii(int numero) { return ObtenerLectura(numero).utf8.SoloAscii(); }

QByteArray ArchivosSecuenciales::LeerLinea(int numero) {
  Archivo& archivo = ObtenerLectura(numero);
  if (!archivo.Rellenar()) throw ErrorFin(archivo.ruta);
  QByteArray linea;
  while (archivo.Rellenar()) {
    const char* desde = archivo.bufer.data() + archivo.inicio;
    const qsizetype disponibles = archivo.fin - archivo.inicio;
    const char* limite = desde + disponibles;
    const char* hasta = BuscarDelimitador(desde, limite, Corte::Linea);
    if (hasta - desde > longitudMaximaLinea_ - linea.size()) {
      throw ErrorDesbordamiento(QStringLiteral("una línea del archivo «%1» pasa de %2")
                                    .arg(archivo.ruta, TextoTamano(longitudMaximaLinea_)));
    }
    linea.append(desde, hasta - desde);
    archivo.inicio += hasta - desde;
    if (hasta < limite) {
      archivo.ConsumirFinDeLinea();
      break;
    }
  }
  return linea;
}

QByteArray ArchivosSecuenciales::LeerCampo(int numero) {
  Archivo& archivo = ObtenerLectura(numero);
  if (!archivo.Rellenar()) throw ErrorFin(archivo.ruta);
  QByteArrayView campo;
  archivo.SiguienteCampo(campo, true);
  return campo.toByteArray();
}

void ArchivosSecuenciales::LeerCampos(int numero, std::vector<QByteArrayView>& campos,
                                      qsizetype maximo) {
  Archivo& archivo = ObtenerLectura(numero);
  QByteArrayView campo;
  qsizetype leidos = 0;
  while (leidos < maximo) {
    // Fields that start with neither a space nor a quotation mark and end
    // within the bytes at hand are most of any file: they run up to their
    // delimiter, less the spaces behind them. Anything else is left to the
    // general parse.
    char* p = archivo.bufer.data() + archivo.inicio;
    char* const fin = archivo.bufer.data() + archivo.fin;
    BuscadorDelimitadores delimitadores(fin, Corte::Campo);
    while (leidos < maximo && p < fin && *p != ' ' && *p != '"') {
      char* delimitador = delimitadores.Siguiente(p);
      if (delimitador == fin || (*delimitador == '\r' && delimitador + 1 == fin)) break;
      // The general parse tells a field that is too long.
      if (delimitador - p > archivo.limiteCampo) break;
      char* finValor = delimitador;
      while (finValor > p && finValor[-1] == ' ') --finValor;
      campos.emplace_back(p, finValor - p);
      ++leidos;
      p = delimitador + (*delimitador == '\r' && delimitador[1] == '\n' ? 2 : 1);
    }
    archivo.inicio = p - archivo.bufer.data();
    if (leidos == maximo) break;
    // Once a field has been handed out the buffer must stay where it is, so
    // a field that runs past the bytes at hand ends the batch instead.
    if (!archivo.SiguienteCampo(campo, leidos == 0)) break;
    campos.push_back(campo);
    ++leidos;
  }
}

qint64 ArchivosSecuenciales::ContarCampos(int numero) {
  Archivo& archivo = ObtenerLectura(numero);
  // Up to the next quotation mark every comma or line end closes one field,
  // so that stretch is counted by its delimiters alone. A CR at the end of
  // the bytes at hand may have its LF in the next read, and the field after
  // the last delimiter may go on there: both are left for later.
  char* desde = archivo.bufer.data() + archivo.inicio;
  char* hasta = archivo.bufer.data() + archivo.fin;
  char* tramo =
      desde < hasta
          ? static_cast<char*>(std::memchr(desde, '"', static_cast<size_t>(hasta - desde)))
          : nullptr;
  if (tramo == nullptr) tramo = hasta > desde && hasta[-1] == '\r' ? hasta - 1 : hasta;
  char* ultimo = tramo;
  while (ultimo > desde && ultimo[-1] != ',' && ultimo[-1] != '\n' && ultimo[-1] != '\r') --ultimo;
  if (ultimo > desde) {
    archivo.inicio = ultimo - archivo.bufer.data();
    return ContarDelimitadores(desde, ultimo);
  }
  // A field with quotation marks, or one that runs past the bytes at hand.
  QByteArrayView campo;
  return archivo.SiguienteCampo(campo, true) ? 1 : 0;
}

void ArchivosSecuenciales::Escribir(int numero, QByteArrayView bytes) {
  ObtenerEscritura(numero).Anadir(bytes.data(), bytes.size());
}

void ArchivosSecuenciales::EscribirLinea(int numero, QByteArrayView linea) {
  Archivo& archivo = ObtenerEscritura(numero);
  archivo.Anadir(linea.data(), linea.size());
  archivo.Anadir("\r\n", 2);
}

void ArchivosSecuenciales::EscribirLineas(int numero, const std::vector<QByteArrayView>& lineas) {
  Archivo& archivo = ObtenerEscritura(numero);
  const qsizetype tamano = static_cast<qsizetype>(archivo.bufer.size());
  for (const QByteArrayView& linea : lineas) {
    // A line that fits goes in with its line end in one step.
    if (archivo.fin + linea.size() + 2 <= tamano) {
      char* destino = archivo.bufer.data() + archivo.fin;
      std::memcpy(destino, linea.data(), static_cast<size_t>(linea.size()));
      destino[linea.size()] = '\r';
      destino[linea.size() + 1] = '\n';
      archivo.fin += linea.size() + 2;
      continue;
    }
    archivo.Anadir(linea.data(), linea.size());
    archivo.Anadir("\r\n", 2);
  }
}

void ArchivosSecuenciales::Confirmar(std::initializer_list<int> numeros) {
  std::vector<std::pair<int, Archivo*>> grupo;
  for (const int numero : numeros) {
    Archivo& archivo = Obtener(numero);
    if (!archivo.aparte) throw ErrorModo(archivo.ruta);
    grupo.emplace_back(numero, &archivo);
  }
  // The order of the durable steps makes a kill at any point recoverable:
  // what is written anew is made durable but not yet put in place; each
  // file to be appended to gets a journal of its length; the additions go
  // in; the new files take their paths; the journals go. A kill before the
  // last step leaves a journal, and the next opening for an addition cuts
  // the file back (see DeshacerAnexoPendiente); a kill after it leaves the
  // whole group handed over.
  std::vector<std::pair<Archivo*, qint64>> anexados;
  std::vector<Archivo*> creados;
  try {
    for (const auto& [numero, archivo] : grupo) {
      if (archivo->crearAlConfirmar) {
        archivo->escritura = disco_.AbrirEscritura(archivo->ruta, true);
        // Someone else's file, made meanwhile, is not ours to remove.
        if (archivo->escritura->Tamano() == 0) creados.push_back(archivo);
      }
      archivo->Vaciar();
      if (!archivo->escritura) archivo->aparte->Sincronizar();
    }
    PasoDuradero("temporal-sincronizado");
    for (const auto& [numero, archivo] : grupo) {
      if (!archivo->escritura) continue;
      const qint64 tamano = archivo->escritura->Tamano();
      AnotarDiario(disco_, archivo->ruta, tamano);
      anexados.emplace_back(archivo, tamano);
    }
    PasoDuradero("diario-escrito");
    for (const auto& [archivo, tamano] : anexados) archivo->Anexar();
    PasoDuradero("anexado");
    for (const auto& [numero, archivo] : grupo) {
      if (!archivo->escritura) archivo->aparte->Publicar(archivo->ruta);
    }
    PasoDuradero("publicado");
  } catch (const ErrorEjecucion&) {
    for (const auto& [archivo, tamano] : anexados) {
      // Best effort: the failure being thrown is what the caller needs. A
      // journal that stays behind has the next opening cut the file back.
      try {
        archivo->escritura->Truncar(tamano);
        archivo->escritura->Sincronizar();
        BorrarDiario(disco_, archivo->ruta, true);
      } catch (const ErrorEjecucion&) {
      }
    }
    // What this call made goes too, its journal already gone with the
    // additions.
    for (Archivo* archivo : creados) {
      try {
        archivo->escritura->Cerrar();
        archivo->escritura.reset();
        disco_.Borrar(archivo->ruta);
      } catch (const ErrorEjecucion&) {
      }
    }
    for (const auto& miembro : grupo) abiertos_.erase(miembro.first);
    throw;
  }
  std::vector<QString> rutas;
  for (const auto& [numero, archivo] : grupo) {
    // What the file got is durable already; closing it cannot lose any of it.
    if (archivo->escritura) {
      rutas.push_back(archivo->ruta);
      try {
        archivo->escritura->Cerrar();
      } catch (const ErrorEjecucion&) {
      }
    }
    abiertos_.erase(numero);
  }
  // A journal that cannot be removed is told: the next opening would take
  // the additions back, which a second run then makes again.
  for (const QString& ruta : rutas) BorrarDiario(disco_, ruta, false);
  PasoDuradero("diario-borrado");
}

void ArchivosSecuenciales::Cerrar(int numero) {
  const auto encontrado = abiertos_.find(numero);
  if (encontrado == abiertos_.end()) return;
  std::unique_ptr<Archivo> archivo = std::move(encontrado->second);
  abiertos_.erase(encontrado);
  // An unconfirmed file goes with its Archivo, its path untouched.
  if (archivo->escritura && !archivo->aparte) {
    archivo->Vaciar();
    archivo->escritura->Cerrar();
  }
}

void ArchivosSecuenciales::CerrarTodos() {
  // Every file is closed even when one of them fails; the first failure is
  // reported once all are closed.
  std::unique_ptr<ErrorEjecucion> primero;
  while (!abiertos_.empty()) {
    try {
      Cerrar(abiertos_.begin()->first);
    } catch (const ErrorEjecucion& error) {
      if (!primero) primero = std::make_unique<ErrorEjecucion>(error);
    }
  }
  if (primero) throw *primero;
}
