#include "common/archivos.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/error.h"
#include "common/texto.h"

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

// Line ends in [p, fin): a CR LF counts once, and so does an LF whose CR
// stands right before p (`crAntes`). Leaves in `crAntes` whether the last
// byte is a CR.
qint64 ContarFinesDeLinea(const char* p, const char* fin, bool& crAntes) {
  qint64 lineas = 0;
  for (; p < fin; ++p) {
    if (*p == '\r' || (*p == '\n' && !crAntes)) ++lineas;
    crAntes = *p == '\r';
  }
  return lineas;
}

// How far the parse of the field at the front of the bytes at hand got when
// it ran past them, so that the next try, with more bytes behind, goes on
// from there instead of from the field's start: a long field is looked at
// once, however small the pieces it arrives in. Offsets count from the
// field's start, which stays put when the buffer moves.
struct AvanceCampo {
  enum class Etapa { Espacios, Comillas, Cola };
  qint64 campo = -1;  // the field's offset in the file; -1: nothing kept
  Etapa etapa = Etapa::Espacios;
  qsizetype revisado = 0;   // bytes looked at
  qsizetype apertura = -1;  // the opening mark; -1 for an unquoted field
  qsizetype cierre = -1;    // the closing mark
  qsizetype cola = 0;       // the unquoted part: after the closing mark, or the whole value
  bool dobladas = false;    // a doubled mark inside the marks
};

enum class Analisis { Listo, Falta, SinCerrar };

// Parses the comma-separated field that starts at `campo` and may run up to
// `fin`, `finArchivo` telling whether fin is the end of the file, going on
// from `avance`. Falta: the field or its delimiter may go on past fin, and
// `avance` holds how far it got. SinCerrar: its opening mark is never closed.
// Listo: points `valor` at the value, unquoted in place over the bytes it
// came from, and `siguiente` past the delimiter.
Analisis AnalizarCampo(char* campo, char* fin, bool finArchivo, AvanceCampo& avance,
                       QByteArrayView& valor, char*& siguiente) {
  using Etapa = AvanceCampo::Etapa;
  const qsizetype tamano = fin - campo;
  if (avance.etapa == Etapa::Espacios) {
    qsizetype i = avance.revisado;
    while (i < tamano && campo[i] == ' ') ++i;
    avance.revisado = i;
    if (i == tamano && !finArchivo) return Analisis::Falta;
    if (i < tamano && campo[i] == '"') {
      avance.etapa = Etapa::Comillas;
      avance.apertura = i;
      avance.revisado = i + 1;
    } else {
      avance.etapa = Etapa::Cola;
      avance.cola = i;
    }
  }
  while (avance.etapa == Etapa::Comillas) {
    char* desde = campo + avance.revisado;
    char* marca = static_cast<char*>(std::memchr(desde, '"', static_cast<size_t>(fin - desde)));
    avance.revisado = (marca == nullptr ? fin : marca) - campo;
    if (marca == nullptr) return finArchivo ? Analisis::SinCerrar : Analisis::Falta;
    // Whether the mark is doubled shows in the byte after it.
    if (marca + 1 == fin && !finArchivo) return Analisis::Falta;
    if (marca + 1 < fin && marca[1] == '"') {
      avance.dobladas = true;
      avance.revisado += 2;
      continue;
    }
    avance.cierre = avance.revisado;
    avance.cola = avance.revisado = avance.cierre + 1;
    avance.etapa = Etapa::Cola;
  }

  char* cola = campo + avance.cola;
  char* delimitador = BuscarDelimitador(campo + std::max(avance.revisado, avance.cola), fin);
  avance.revisado = delimitador - campo;
  if (delimitador == fin) {
    if (!finArchivo) return Analisis::Falta;
    siguiente = fin;
  } else if (*delimitador == '\r') {
    if (delimitador + 1 == fin && !finArchivo) return Analisis::Falta;
    siguiente = delimitador + 1 < fin && delimitador[1] == '\n' ? delimitador + 2 : delimitador + 1;
  } else {
    siguiente = delimitador + 1;
  }

  const bool entrecomillado = avance.apertura >= 0;
  char* inicio = cola;
  char* escrito = cola;  // end of the value so far
  if (entrecomillado && !avance.dobladas && cola == delimitador) {
    inicio = campo + avance.apertura + 1;  // the value lies between the marks as it is
    escrito = campo + avance.cierre;
  } else if (entrecomillado) {
    // Whatever stands between the closing mark and the delimiter is kept, so
    // that nothing of a malformed field is silently dropped.
    inicio = escrito = campo + avance.apertura;
    char* const finComillas = campo + avance.cierre;
    for (char* leido = inicio + 1; leido < finComillas; leido += *leido == '"' ? 2 : 1) {
      *escrito++ = *leido;
    }
    std::memmove(escrito, cola, static_cast<size_t>(delimitador - cola));
  }
  char* finValor = escrito + (delimitador - cola);
  // Spaces behind an unquoted part go; those inside the marks stay.
  char* minimo = entrecomillado ? escrito : inicio;
  while (finValor > minimo && finValor[-1] == ' ') --finValor;
  valor = QByteArrayView(inicio, finValor - inicio);
  return Analisis::Listo;
}

// Checks that bytes are UTF-8 as they come, in pieces that may cut a
// character in two.
class ValidadorUtf8 {
 public:
  void Agregar(const char* datos, qsizetype cuantos) {
    const auto* p = reinterpret_cast<const unsigned char*>(datos);
    const unsigned char* const fin = p + cuantos;
    while (valido_ && p < fin) {
      if (faltan_ > 0) {
        const unsigned char c = *p++;
        valido_ = c >= minimo_ && c <= maximo_;
        --faltan_;
        minimo_ = 0x80;
        maximo_ = 0xBF;
        continue;
      }
      // Lists are mostly ASCII: 64 bytes at a time while no high bit is set.
#if defined(__SSE2__)
      for (; fin - p >= 64; p += 64) {
        const auto* bloques = reinterpret_cast<const __m128i*>(p);
        const __m128i altos =
            _mm_or_si128(_mm_or_si128(_mm_loadu_si128(bloques), _mm_loadu_si128(bloques + 1)),
                         _mm_or_si128(_mm_loadu_si128(bloques + 2), _mm_loadu_si128(bloques + 3)));
        if (_mm_movemask_epi8(altos) != 0) break;
      }
#else
      constexpr std::uint64_t kAltos = 0x8080808080808080u;
      for (std::uint64_t a, b, c, d; fin - p >= 32; p += 32) {
        std::memcpy(&a, p, 8);
        std::memcpy(&b, p + 8, 8);
        std::memcpy(&c, p + 16, 8);
        std::memcpy(&d, p + 24, 8);
        if (((a | b | c | d) & kAltos) != 0) break;
      }
#endif
      if (p == fin) break;
      const unsigned char c = *p++;
      if (c < 0x80) continue;
      // The first byte says how many follow and, for some, a narrower range
      // of the next one: no overlong forms, no surrogates, nothing past
      // U+10FFFF.
      if (c >= 0xC2 && c <= 0xDF) {
        faltan_ = 1;
      } else if (c >= 0xE0 && c <= 0xEF) {
        faltan_ = 2;
        if (c == 0xE0) minimo_ = 0xA0;
        if (c == 0xED) maximo_ = 0x9F;
      } else if (c >= 0xF0 && c <= 0xF4) {
        faltan_ = 3;
        if (c == 0xF0) minimo_ = 0x90;
        if (c == 0xF4) maximo_ = 0x8F;
      } else {
        valido_ = false;
      }
    }
  }
  // Valid so far, a character cut at the end allowed.
  bool Valido() const { return valido_; }
  // Valid, and no character cut at the end.
  bool Completo() const { return valido_ && faltan_ == 0; }

 private:
  bool valido_ = true;
  int faltan_ = 0;  // bytes of the character still to come
  unsigned char minimo_ = 0x80;
  unsigned char maximo_ = 0xBF;
};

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
  // Additions first: each can be cut back to where it ended should a later
  // step fail. A file written anew cannot be taken back once in place.
  std::stable_partition(grupo.begin(), grupo.end(),
                        [](const auto& miembro) { return miembro.second->escritura != nullptr; });
  std::vector<std::pair<FlujoEscritura*, qint64>> anexados;
  try {
    for (const auto& [numero, archivo] : grupo) {
      archivo->Vaciar();
      if (archivo->escritura) {
        anexados.emplace_back(archivo->escritura.get(), archivo->escritura->Tamano());
        archivo->Anexar();
      } else {
        archivo->aparte->Publicar(archivo->ruta);
      }
    }
  } catch (const ErrorEjecucion&) {
    for (const auto& [escritura, tamano] : anexados) {
      // Best effort: the failure being thrown is what the caller needs.
      try {
        escritura->Truncar(tamano);
        escritura->Sincronizar();
      } catch (const ErrorEjecucion&) {
      }
    }
    for (const auto& miembro : grupo) abiertos_.erase(miembro.first);
    throw;
  }
  for (const auto& [numero, archivo] : grupo) {
    // What the file got is durable already; closing it cannot lose any of it.
    if (archivo->escritura) {
      try {
        archivo->escritura->Cerrar();
      } catch (const ErrorEjecucion&) {
      }
    }
    abiertos_.erase(numero);
  }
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
