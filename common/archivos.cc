#include "common/archivos.h"

#include <algorithm>
#include <cstring>
#include <vector>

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

}  // namespace

struct ArchivosSecuenciales::Archivo {
  QString ruta;
  QString identidad;
  std::unique_ptr<FlujoLectura> lectura;
  // The file itself when writing; with Entrega::AlConfirmar, when appending,
  // the file that gets the additions once confirmed.
  std::unique_ptr<FlujoEscritura> escritura;
  std::unique_ptr<ArchivoTemporal> aparte;  // Entrega::AlConfirmar: where writes wait
  std::vector<char> bufer;
  qsizetype inicio = 0;       // next unread byte of bufer
  qsizetype fin = 0;          // end of valid bytes in bufer
  bool agotado = false;       // the flow returned 0
  qint64 desplazamiento = 0;  // offset in the file of bufer[0]
  bool marcaUtf8 = false;
  ValidadorUtf8 utf8;
  AvanceCampo avance;

  bool Escribe() const { return escritura || aparte; }

  // Reads into bufer at `desde`; 0 at the end of the file.
  qsizetype Recibir(qsizetype desde) {
    const qsizetype leidos =
        lectura->Leer(bufer.data() + desde, static_cast<qsizetype>(bufer.size()) - desde);
    if (leidos == 0) agotado = true;
    utf8.Agregar(bufer.data() + desde, leidos);
    return leidos;
  }

  // Makes at least one byte available; false at the end of the file.
  bool Rellenar() {
    if (inicio < fin) return true;
    if (agotado) return false;
    desplazamiento += fin;
    inicio = 0;
    fin = Recibir(0);
    return fin > 0;
  }
  int Mirar() { return Rellenar() ? static_cast<unsigned char>(bufer[inicio]) : -1; }
  void Avanzar() { ++inicio; }

  // Consumes a line end at the current position, if there is one.
  bool ConsumirFinDeLinea() {
    const int c = Mirar();
    if (c != '\n' && c != '\r') return false;
    Avanzar();
    if (c == '\r' && Mirar() == '\n') Avanzar();
    return true;
  }

  // Keeps the unread bytes and reads more behind them, moving them to the
  // front and growing the buffer when they fill it; false at the end.
  bool Ampliar() {
    if (agotado) return false;
    if (inicio > 0) {
      std::memmove(bufer.data(), bufer.data() + inicio, static_cast<size_t>(fin - inicio));
      desplazamiento += inicio;
      fin -= inicio;
      inicio = 0;
    }
    if (fin == static_cast<qsizetype>(bufer.size())) bufer.resize(bufer.size() * 2);
    const qsizetype leidos = Recibir(fin);
    fin += leidos;
    return leidos > 0;
  }

  // A byte-order mark is the file's, not its first line's or field's.
  void SaltarMarcaUtf8() {
    while (fin - inicio < 3 && Ampliar()) {
    }
    if (QByteArrayView(bufer.data() + inicio, fin - inicio).startsWith(kMarcaOrdenUtf8)) {
      inicio += kMarcaOrdenUtf8.size();
      marcaUtf8 = true;
    }
  }

  // Parses the next field into `valor`; false at the end of the file, or
  // when the field runs past the bytes at hand and `mover` forbids making
  // room for more.
  bool SiguienteCampo(QByteArrayView& valor, bool mover) {
    for (;;) {
      char* desde = bufer.data() + inicio;
      char* hasta = bufer.data() + fin;
      if (desde == hasta && agotado) return false;
      if (avance.campo != desplazamiento + inicio) avance = AvanceCampo{desplazamiento + inicio};
      char* siguiente = nullptr;
      switch (AnalizarCampo(desde, hasta, agotado, avance, valor, siguiente)) {
        case Analisis::Listo:
          inicio = siguiente - bufer.data();
          return true;
        case Analisis::SinCerrar:
          throw ErrorComillas();
        case Analisis::Falta:
          if (!mover) return false;
          Ampliar();
          break;
      }
    }
  }

  // The field at bufer[inicio] opens a quotation mark that never closes.
  // Its line is counted only now, reading the file again up to it: counting
  // as the fields go by would cost every field of every list.
  ErrorEjecucion ErrorComillas() {
    const qint64 campo = desplazamiento + inicio;
    qint64 lineas = 0;
    bool crAntes = false;
    std::vector<char> trozo(64 * 1024);
    for (qint64 leido = 0; leido < campo;) {
      const qsizetype cuantos =
          lectura->LeerDesde(leido, trozo.data(),
                             static_cast<qsizetype>(std::min<qint64>(trozo.size(), campo - leido)));
      if (cuantos <= 0) {
        // A pipe cannot be read again.
        return ErrorEjecucion(
            kErrorComillasSinCerrar,
            QStringLiteral("Un campo entre comillas de «%1» no se cierra").arg(ruta));
      }
      lineas += ContarFinesDeLinea(trozo.data(), trozo.data() + cuantos, crAntes);
      leido += cuantos;
    }
    return ErrorEjecucion(kErrorComillasSinCerrar,
                          QStringLiteral("El campo entre comillas que empieza en la línea %1 de "
                                         "«%2» no se cierra")
                              .arg(lineas + 1)
                              .arg(ruta));
  }

  void Soltar(const char* datos, qsizetype cuantos) {
    if (aparte) {
      aparte->Escribir(datos, cuantos);
      PasoDuradero("escribiendo");
    } else {
      escritura->Escribir(datos, cuantos);
    }
  }

  // Adds bytes to what is to be written, writing out the buffer when full.
  void Anadir(const char* datos, qsizetype cuantos) {
    if (fin + cuantos > static_cast<qsizetype>(bufer.size())) Vaciar();
    if (cuantos >= static_cast<qsizetype>(bufer.size())) {
      Soltar(datos, cuantos);
      return;
    }
    std::memcpy(bufer.data() + fin, datos, static_cast<size_t>(cuantos));
    fin += cuantos;
  }

  void Vaciar() {
    if (fin > 0) Soltar(bufer.data(), fin);
    fin = 0;
  }

  // Puts what waits aside at the end of the file itself, durably.
  void Anexar() {
    while (const qsizetype leidos =
               aparte->Leer(bufer.data(), static_cast<qsizetype>(bufer.size()))) {
      escritura->Escribir(bufer.data(), leidos);
      PasoDuradero("anexando");
    }
    escritura->Sincronizar();
  }
};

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
    }
    if (entrega == Entrega::AlEscribir || modo == Modo::Anexar) {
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

bool ArchivosSecuenciales::TieneMarcaUtf8(int numero) { return ObtenerLectura(numero).marcaUtf8; }

bool ArchivosSecuenciales::EsUtf8(int numero) {
  const Archivo& archivo = ObtenerLectura(numero);
  return archivo.agotado ? archivo.utf8.Completo() : archivo.utf8.Valido();
}

QByteArray ArchivosSecuenciales::LeerLinea(int numero) {
  Archivo& archivo = ObtenerLectura(numero);
  if (!archivo.Rellenar()) throw ErrorFin(archivo.ruta);
  QByteArray linea;
  while (archivo.Rellenar()) {
    const char* desde = archivo.bufer.data() + archivo.inicio;
    const qsizetype disponibles = archivo.fin - archivo.inicio;
    const char* limite = desde + disponibles;
    const char* hasta = BuscarDelimitador(desde, limite, Corte::Linea);
    if (hasta - desde > kLongitudMaximaLinea - linea.size()) {
      throw ErrorDesbordamiento(QStringLiteral("una línea del archivo «%1» pasa de %2 MiB")
                                    .arg(archivo.ruta)
                                    .arg(kLongitudMaximaLinea >> 20));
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
  try {
    for (const auto& [numero, archivo] : grupo) {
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
