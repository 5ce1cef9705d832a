#include "common/archivos.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/error.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr qsizetype kTamanoBufer = 256 * 1024;

// The first comma, CR or LF in [p, fin), or fin. Looks at eight bytes at a
// time: a list of a million addresses is mostly this loop.
char* BuscarDelimitador(char* p, char* fin) {
  constexpr std::uint64_t kUnos = 0x0101010101010101u;
  constexpr std::uint64_t kAltos = 0x8080808080808080u;
  auto ceros = [](std::uint64_t x) { return (x - kUnos) & ~x & kAltos; };
  while (fin - p >= 8) {
    std::uint64_t bloque;
    std::memcpy(&bloque, p, 8);
    const std::uint64_t encontrados = ceros(bloque ^ (kUnos * ',')) |
                                      ceros(bloque ^ (kUnos * '\r')) |
                                      ceros(bloque ^ (kUnos * '\n'));
    // The flag of the first byte in memory is exact; flags behind a match
    // may be false, and are not looked at.
    if (encontrados != 0) {
      const int bits = std::endian::native == std::endian::little ? std::countr_zero(encontrados)
                                                                  : std::countl_zero(encontrados);
      return p + bits / 8;
    }
    p += 8;
  }
  while (p < fin && *p != ',' && *p != '\r' && *p != '\n') ++p;
  return p;
}

// The commas and line ends of [base, fin) found a block of 64 bytes at a
// time and kept as a mask, so that each of the short fields of a record costs
// one bit scan instead of a scan of its own.
class Delimitadores {
 public:
  explicit Delimitadores(char* fin) : fin_(fin) {}

  // The first comma, CR or LF in [p, fin), or fin; p goes only forward.
  char* Siguiente(char* p) {
    for (;;) {
      const std::uintptr_t desplazamiento = reinterpret_cast<std::uintptr_t>(p) - base_;
      if (desplazamiento < 64) {
        const std::uint64_t resto = mascara_ >> desplazamiento;
        if (resto != 0) return p + std::countr_zero(resto);
        p += 64 - desplazamiento;
        if (p >= fin_) return fin_;
      }
      Cargar(p);
    }
  }

 private:
  void Cargar(const char* p) {
    base_ = reinterpret_cast<std::uintptr_t>(p);
    mascara_ = 0;
    int i = 0;
#if defined(__SSE2__)
    const __m128i coma = _mm_set1_epi8(',');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; i < 64 && fin_ - (p + i) >= 16; i += 16) {
      const __m128i bloque = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i iguales =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bloque, coma), _mm_cmpeq_epi8(bloque, cr)),
                       _mm_cmpeq_epi8(bloque, lf));
      mascara_ |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(iguales)))
                  << i;
    }
#endif
    // Past the end the mask stays clear.
    for (; i < 64 && p + i < fin_; ++i) {
      const char c = p[i];
      if (c == ',' || c == '\r' || c == '\n') mascara_ |= std::uint64_t{1} << i;
    }
  }

  char* fin_;
  std::uintptr_t base_ = 0;  // none yet: no buffer starts at address 0
  std::uint64_t mascara_ = 0;
};

// How many fields [p, fin) closes: its commas and line ends, a CR LF
// counting once. The stretch holds no quotation mark, does not start with
// the LF of a CR before it, and does not end between a CR and its LF.
qint64 ContarDelimitadores(const char* p, const char* fin) {
  qint64 cuantos = 0;
  bool crAntes = false;  // the byte before p is a CR
#if defined(__SSE2__)
  // Sixteen bytes at a time, each byte's count kept in its own lane: +1 for
  // a delimiter, -1 again for a CR whose LF follows (the lane after it,
  // looked at through a load one byte further on). The lanes are summed
  // before any of them can pass 255.
  const __m128i coma = _mm_set1_epi8(',');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cero = _mm_setzero_si128();
  while (fin - p > 16) {
    __m128i cuentas = cero;
    for (int vueltas = 0; vueltas < 255 && fin - p > 16; ++vueltas, p += 16) {
      const __m128i bloque = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i detras = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
      const __m128i esCr = _mm_cmpeq_epi8(bloque, cr);
      const __m128i delimitadores = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bloque, coma), esCr),
                                                 _mm_cmpeq_epi8(bloque, lf));
      const __m128i pares = _mm_and_si128(esCr, _mm_cmpeq_epi8(detras, lf));
      cuentas = _mm_add_epi8(_mm_sub_epi8(cuentas, delimitadores), pares);
    }
    const __m128i sumas = _mm_sad_epu8(cuentas, cero);
    cuantos += _mm_cvtsi128_si32(sumas) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sumas, sumas));
  }
  // A CR in the last block has had its LF paired already: crAntes stays false.
#endif
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kUnos = 0x0101010101010101u;
    constexpr std::uint64_t kBajos = 0x7F7F7F7F7F7F7F7Fu;
    // The high bit of each byte that equals c, and of no other.
    // How many bytes have their high bit set, without a popcount
    // instruction that the baseline x86-64 lacks: the flags, moved to the
    // low bits, are summed into the top byte.
    auto marcados = [](std::uint64_t altos) {
      return static_cast<qint64>(((altos >> 7) * kUnos) >> 56);
    };
    auto iguales = [](std::uint64_t bloque, char c) {
      const std::uint64_t x = bloque ^ (kUnos * static_cast<unsigned char>(c));
      return ~(((x & kBajos) + kBajos) | x | kBajos);
    };
    for (; fin - p >= 8; p += 8) {
      std::uint64_t bloque;
      std::memcpy(&bloque, p, 8);
      const std::uint64_t comas = iguales(bloque, ',');
      const std::uint64_t lf = iguales(bloque, '\n');
      const std::uint64_t cr = iguales(bloque, '\r');
      cuantos += marcados(comas | lf | cr) - marcados(cr & (lf >> 8));
      if (crAntes && (lf & 0x80) != 0) --cuantos;
      crAntes = (cr >> 63) != 0;
    }
  }
  for (; p < fin; ++p) {
    if (*p == ',' || *p == '\r' || (*p == '\n' && !crAntes)) ++cuantos;
    crAntes = *p == '\r';
  }
  return cuantos;
}

// Parses the comma-separated field at the front of [p, fin), `finArchivo`
// telling whether fin is the end of the file. Returns false, changing
// nothing, when the field or its delimiter may go on past fin. Otherwise
// points `valor` at the value, unquoted in place over the bytes it came from,
// and `siguiente` past the delimiter.
bool AnalizarCampo(char* p, char* fin, bool finArchivo, QByteArrayView& valor, char*& siguiente) {
  while (p < fin && *p == ' ') ++p;
  char* cola = p;  // the unquoted part
  char* finComillas = p;
  bool dobladas = false;
  const bool entrecomillado = p < fin && *p == '"';
  if (entrecomillado) {
    // A field whose closing mark never comes runs to the end of the file.
    char* marca = p + 1;
    for (;;) {
      marca = static_cast<char*>(std::memchr(marca, '"', static_cast<size_t>(fin - marca)));
      if (marca == nullptr) {
        if (!finArchivo) return false;
        finComillas = cola = fin;
        break;
      }
      if (marca + 1 == fin && !finArchivo) return false;
      if (marca + 1 < fin && marca[1] == '"') {
        dobladas = true;
        marca += 2;
        continue;
      }
      finComillas = marca;
      cola = marca + 1;
      break;
    }
  }
  char* delimitador = BuscarDelimitador(cola, fin);
  if (delimitador == fin) {
    if (!finArchivo) return false;
    siguiente = fin;
  } else if (*delimitador == '\r') {
    if (delimitador + 1 == fin && !finArchivo) return false;
    siguiente = delimitador + 1 < fin && delimitador[1] == '\n' ? delimitador + 2 : delimitador + 1;
  } else {
    siguiente = delimitador + 1;
  }

  char* inicio = p;
  char* escrito = cola;  // end of the value so far
  if (entrecomillado && !dobladas && cola == delimitador) {
    inicio = p + 1;  // the value lies between the marks as it is
    escrito = finComillas;
  } else if (entrecomillado) {
    // Whatever stands between the closing mark and the delimiter is kept, so
    // that nothing of a malformed field is silently dropped.
    escrito = p;
    for (char* leido = p + 1; leido < finComillas; leido += *leido == '"' ? 2 : 1) {
      *escrito++ = *leido;
    }
    std::memmove(escrito, cola, static_cast<size_t>(delimitador - cola));
  }
  char* finValor = escrito + (delimitador - cola);
  // Spaces behind an unquoted part go; those inside the marks stay.
  char* minimo = entrecomillado ? escrito : inicio;
  while (finValor > minimo && finValor[-1] == ' ') --finValor;
  valor = QByteArrayView(inicio, finValor - inicio);
  return true;
}

}  // namespace

struct ArchivosSecuenciales::Archivo {
  QString ruta;
  QString identidad;
  Modo modo;
  std::unique_ptr<FlujoLectura> lectura;
  std::unique_ptr<FlujoEscritura> escritura;
  std::vector<char> bufer;
  qsizetype inicio = 0;  // next unread byte of bufer
  qsizetype fin = 0;     // end of valid bytes in bufer
  bool agotado = false;  // the flow returned 0

  // Makes at least one byte available; false at the end of the file.
  bool Rellenar() {
    if (inicio < fin) return true;
    if (agotado) return false;
    inicio = 0;
    fin = lectura->Leer(bufer.data(), static_cast<qsizetype>(bufer.size()));
    if (fin == 0) agotado = true;
    return fin > 0;
  }
  int Mirar() { return Rellenar() ? static_cast<unsigned char>(bufer[inicio]) : -1; }
  void Avanzar() { ++inicio; }

  // Consumes a line end at the current position, if there is one.
  bool ConsumirFinDeLinea() {
    const int c = Mirar();
    if (c == '\n') {
      Avanzar();
      return true;
    }
    if (c != '\r') return false;
    Avanzar();
    if (Mirar() == '\n') Avanzar();
    return true;
  }

  // Keeps the unread bytes and reads more behind them, moving them to the
  // front and growing the buffer when they fill it; false at the end.
  bool Ampliar() {
    if (agotado) return false;
    if (inicio > 0) {
      std::memmove(bufer.data(), bufer.data() + inicio, static_cast<size_t>(fin - inicio));
      fin -= inicio;
      inicio = 0;
    }
    if (fin == static_cast<qsizetype>(bufer.size())) bufer.resize(bufer.size() * 2);
    const qsizetype leidos =
        lectura->Leer(bufer.data() + fin, static_cast<qsizetype>(bufer.size()) - fin);
    if (leidos == 0) agotado = true;
    fin += leidos;
    return leidos > 0;
  }

  // Parses the next field into `valor`; false at the end of the file, or
  // when the field runs past the bytes at hand and `mover` forbids making
  // room for more.
  bool SiguienteCampo(QByteArrayView& valor, bool mover) {
    for (;;) {
      char* desde = bufer.data() + inicio;
      char* hasta = bufer.data() + fin;
      if (desde == hasta && agotado) return false;
      char* siguiente = nullptr;
      if (AnalizarCampo(desde, hasta, agotado, valor, siguiente)) {
        inicio = siguiente - bufer.data();
        return true;
      }
      if (!mover) return false;
      Ampliar();
    }
  }

  // Adds bytes to what is to be written, writing out the buffer when full.
  void Anadir(const char* datos, qsizetype cuantos) {
    if (fin + cuantos > static_cast<qsizetype>(bufer.size())) Vaciar();
    if (cuantos >= static_cast<qsizetype>(bufer.size())) {
      escritura->Escribir(datos, cuantos);
      return;
    }
    std::memcpy(bufer.data() + fin, datos, static_cast<size_t>(cuantos));
    fin += cuantos;
  }

  void Vaciar() {
    if (fin > 0) escritura->Escribir(bufer.data(), fin);
    fin = 0;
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

void ArchivosSecuenciales::Abrir(int numero, const QString& ruta, Modo modo) {
  if (numero <= 0 || abiertos_.count(numero) != 0) {
    throw ErrorEjecucion(kErrorNombreArchivo,
                         QStringLiteral("El número de archivo %1 no está libre").arg(numero));
  }
  auto archivo = std::make_unique<Archivo>();
  archivo->ruta = ruta;
  archivo->modo = modo;
  if (modo == Modo::Lectura) {
    archivo->lectura = disco_.AbrirLectura(ruta);
  } else {
    // Checked before opening: emptying a file that is being read would lose it.
    const QString identidad = disco_.Identidad(ruta);
    for (const auto& [otro, abierto] : abiertos_) {
      if (abierto->identidad == identidad) {
        throw ErrorEjecucion(kErrorArchivoYaAbierto,
                             QStringLiteral("El archivo «%1» ya está abierto").arg(ruta));
      }
    }
    archivo->escritura = disco_.AbrirEscritura(ruta, modo == Modo::Anexar);
  }
  archivo->identidad = disco_.Identidad(ruta);
  archivo->bufer.resize(kTamanoBufer);
  abiertos_.emplace(numero, std::move(archivo));
}

int ArchivosSecuenciales::AbrirLibre(const QString& ruta, Modo modo) {
  const int numero = SiguienteLibre();
  Abrir(numero, ruta, modo);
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

bool ArchivosSecuenciales::EstaAbierto(int numero) const { return abiertos_.count(numero) != 0; }

bool ArchivosSecuenciales::MismoArchivo(const QString& una, const QString& otra) {
  return disco_.Identidad(una) == disco_.Identidad(otra);
}

namespace {
ErrorEjecucion ErrorModo(const QString& ruta) {
  return ErrorEjecucion(54,
                        QStringLiteral("El archivo «%1» no está abierto en ese modo").arg(ruta));
}
ErrorEjecucion ErrorFin(const QString& ruta) {
  return ErrorEjecucion(kErrorEntradaPasadaFinal,
                        QStringLiteral("La entrada pasa del final del archivo «%1»").arg(ruta));
}
}  // namespace

bool ArchivosSecuenciales::Fin(int numero) {
  Archivo& archivo = Obtener(numero);
  if (!archivo.lectura) throw ErrorModo(archivo.ruta);
  return !archivo.Rellenar();
}

QByteArray ArchivosSecuenciales::LeerLinea(int numero) {
  Archivo& archivo = Obtener(numero);
  if (!archivo.lectura) throw ErrorModo(archivo.ruta);
  if (!archivo.Rellenar()) throw ErrorFin(archivo.ruta);
  QByteArray linea;
  while (archivo.Rellenar()) {
    const char* desde = archivo.bufer.data() + archivo.inicio;
    const qsizetype disponibles = archivo.fin - archivo.inicio;
    const char* hasta = desde;
    const char* limite = desde + disponibles;
    while (hasta < limite && *hasta != '\r' && *hasta != '\n') ++hasta;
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
  Archivo& archivo = Obtener(numero);
  if (!archivo.lectura) throw ErrorModo(archivo.ruta);
  if (!archivo.Rellenar()) throw ErrorFin(archivo.ruta);
  QByteArrayView campo;
  archivo.SiguienteCampo(campo, true);
  return campo.toByteArray();
}

void ArchivosSecuenciales::LeerCampos(int numero, std::vector<QByteArrayView>& campos,
                                      qsizetype maximo) {
  Archivo& archivo = Obtener(numero);
  if (!archivo.lectura) throw ErrorModo(archivo.ruta);
  QByteArrayView campo;
  qsizetype leidos = 0;
  while (leidos < maximo) {
    // Fields that start with neither a space nor a quotation mark and end
    // within the bytes at hand are most of any file: they run up to their
    // delimiter, less the spaces behind them. Anything else is left to the
    // general parse.
    char* p = archivo.bufer.data() + archivo.inicio;
    char* const fin = archivo.bufer.data() + archivo.fin;
    Delimitadores delimitadores(fin);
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
  Archivo& archivo = Obtener(numero);
  if (!archivo.lectura) throw ErrorModo(archivo.ruta);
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

void ArchivosSecuenciales::EscribirLinea(int numero, QByteArrayView linea) {
  Archivo& archivo = Obtener(numero);
  if (!archivo.escritura) throw ErrorModo(archivo.ruta);
  archivo.Anadir(linea.data(), linea.size());
  archivo.Anadir("\r\n", 2);
}

void ArchivosSecuenciales::EscribirLineas(int numero, const std::vector<QByteArrayView>& lineas) {
  Archivo& archivo = Obtener(numero);
  if (!archivo.escritura) throw ErrorModo(archivo.ruta);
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

void ArchivosSecuenciales::Cerrar(int numero) {
  const auto encontrado = abiertos_.find(numero);
  if (encontrado == abiertos_.end()) return;
  std::unique_ptr<Archivo> archivo = std::move(encontrado->second);
  abiertos_.erase(encontrado);
  if (archivo->escritura) {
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
