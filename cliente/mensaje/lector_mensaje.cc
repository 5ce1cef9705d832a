#include "cliente/mensaje/lector_mensaje.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cliente/fallo_correo.h"
#include "common/disco.h"
#include "common/error.h"

namespace {
// Whole lines of 57 input bytes, about 1 MiB: the block for big attachments.
constexpr std::size_t kEntrada = 57 * 18396;

// Every byte of these blocks is written before it is read, so they are not
// zero-filled: for a block of 1 MiB that would touch every page up front.
std::unique_ptr<char[]> BloqueSinLlenar(std::size_t largo) {
  return std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(largo, 1));
}
}  // namespace

QString TextoAdjuntoIlegible(const QString& ruta, const QString& razon) {
  return QStringLiteral("No se puede leer el adjunto «%1»: %2").arg(ruta, razon);
}

QString TextoAdjuntoIlegible(const QString& ruta, int error) {
  return TextoAdjuntoIlegible(ruta, RazonSistema(error));
}

// The skeleton's pieces with the attachments' bodies between them.
struct LectorMensaje::Impl {
  QByteArray Esqueleto;
  std::vector<qsizetype> Marcas;
  std::vector<CuerpoAdjunto> Cuerpos;
  FinLinea Fin = FinLinea::Crlf;
  std::uint64_t Total = 0;

  // Where reading stands: piece `Tramo` (even: skeleton, odd: the body of
  // attachment Tramo / 2), and within it.
  std::size_t Tramo = 0;
  std::uint64_t EnTramo = 0;
  // Input bytes per block: the largest body, up to kEntrada, so that a small
  // attachment costs a small block.
  std::size_t Bloque = 0;
  std::unique_ptr<char[]> Entrada, Salida;
  std::size_t SalidaInicio = 0, SalidaFin = 0;

  qsizetype InicioEsqueleto(std::size_t pieza) const { return pieza == 0 ? 0 : Marcas[pieza - 1]; }
  qsizetype FinEsqueleto(std::size_t pieza) const {
    return pieza < Marcas.size() ? Marcas[pieza] : Esqueleto.size();
  }

  // Reads exactly `cuantos` bytes of the current body at EnTramo into Entrada.
  void LeerCuerpo(std::size_t cuantos) {
    const CuerpoAdjunto& c = Cuerpos[Tramo / 2];
    if (!Entrada) {
      Entrada = BloqueSinLlenar(Bloque);
      Salida = BloqueSinLlenar(LargoBase64(Bloque));
    }
    std::size_t llenos = 0;
    while (llenos < cuantos) {
      const ssize_t n = ::pread(c.Fd, Entrada.get() + llenos, cuantos - llenos,
                                static_cast<off_t>(EnTramo + llenos));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw FalloCorreo(CausaFallo::Adjunto, TextoAdjuntoIlegible(c.Ruta, errno));
      if (n == 0) {
        throw FalloCorreo(CausaFallo::Adjunto,
                          QStringLiteral("El adjunto «%1» ha cambiado de tamaño mientras se "
                                         "enviaba")
                              .arg(c.Ruta));
      }
      llenos += static_cast<std::size_t>(n);
    }
    EnTramo += cuantos;
  }

  // Encodes the next `cuantos` bytes (a multiple of 57) into `destino`.
  std::size_t CodificarDirecto(char* destino, std::size_t cuantos) {
    LeerCuerpo(cuantos);
    return CodificarBase64(Entrada.get(), cuantos, destino, Fin);
  }

  // Encodes the next block of the current body into Salida.
  void Rellenar() {
    const std::size_t queda = static_cast<std::size_t>(
        std::min<std::uint64_t>(Cuerpos[Tramo / 2].Tamano - EnTramo, kEntrada));
    LeerCuerpo(queda);
    SalidaInicio = 0;
    SalidaFin = CodificarBase64(Entrada.get(), queda, Salida.get(), Fin);
  }

  void Siguiente() {
    ++Tramo;
    EnTramo = 0;
    SalidaInicio = SalidaFin = 0;
    if (Tramo % 2 == 1 && Tramo / 2 >= Cuerpos.size()) Tramo = 2 * Cuerpos.size() + 1;
  }

  bool Terminado() const { return Tramo > 2 * Cuerpos.size(); }
};

LectorMensaje::LectorMensaje(EsqueletoMensaje esqueleto, std::vector<CuerpoAdjunto> cuerpos,
                             FinLinea fin, bool duplicarPuntos)
    : impl_(std::make_unique<Impl>()) {
  if (duplicarPuntos) esqueleto = DuplicarPuntos(esqueleto);
  impl_->Esqueleto = std::move(esqueleto.Bytes);
  impl_->Marcas = std::move(esqueleto.Marcas);
  impl_->Cuerpos = std::move(cuerpos);
  impl_->Fin = fin;
  impl_->Total = static_cast<std::uint64_t>(impl_->Esqueleto.size());
  for (const CuerpoAdjunto& cuerpo : impl_->Cuerpos) {
    impl_->Total += LargoBase64Exacto(cuerpo.Tamano, fin);
    impl_->Bloque = static_cast<std::size_t>(
        std::max<std::uint64_t>(impl_->Bloque, std::min<std::uint64_t>(cuerpo.Tamano, kEntrada)));
  }
}
LectorMensaje::LectorMensaje() = default;
LectorMensaje::~LectorMensaje() = default;

std::uint64_t LectorMensaje::Tamano() const { return impl_->Total; }

std::size_t LectorMensaje::Leer(char* destino, std::size_t maximo) {
  Impl& l = *impl_;
  std::size_t copiados = 0;
  while (copiados < maximo && !l.Terminado()) {
    if (l.Tramo % 2 == 0) {
      const std::size_t pieza = l.Tramo / 2;
      const qsizetype desde = l.InicioEsqueleto(pieza) + static_cast<qsizetype>(l.EnTramo);
      const std::size_t queda = static_cast<std::size_t>(l.FinEsqueleto(pieza) - desde);
      const std::size_t cuantos = std::min(queda, maximo - copiados);
      std::memcpy(destino + copiados, l.Esqueleto.constData() + desde, cuantos);
      copiados += cuantos;
      l.EnTramo += cuantos;
      if (cuantos == queda) l.Siguiente();
      continue;
    }
    if (l.SalidaInicio == l.SalidaFin) {
      const CuerpoAdjunto& cuerpo = l.Cuerpos[l.Tramo / 2];
      if (l.EnTramo == cuerpo.Tamano) {
        l.Siguiente();
        continue;
      }
      // Whole lines that fit are encoded straight into `destino`.
      const std::size_t lineas = (maximo - copiados) / 78;
      const std::uint64_t quedan = cuerpo.Tamano - l.EnTramo;
      if (lineas > 0 && quedan >= 57) {
        const std::size_t entrada = static_cast<std::size_t>(
            std::min<std::uint64_t>({lineas * 57, quedan / 57 * 57, kEntrada}));
        copiados += l.CodificarDirecto(destino + copiados, entrada);
        continue;
      }
      l.Rellenar();
    }
    const std::size_t cuantos = std::min(l.SalidaFin - l.SalidaInicio, maximo - copiados);
    std::memcpy(destino + copiados, l.Salida.get() + l.SalidaInicio, cuantos);
    copiados += cuantos;
    l.SalidaInicio += cuantos;
  }
  if (l.Terminado()) {
    l.Entrada.reset();
    l.Salida.reset();
  }
  return copiados;
}

void CopiarMensaje(LectorMensaje& lector, Sumidero& destino) {
  // One encoded block at a time, so no block is split across two writes; a
  // message smaller than a block goes in one write from a buffer of its size.
  const std::size_t largo =
      static_cast<std::size_t>(std::min<std::uint64_t>(lector.Tamano(), LargoBase64(kEntrada)));
  const std::unique_ptr<char[]> bloque = BloqueSinLlenar(largo);
  while (const std::size_t n = lector.Leer(bloque.get(), std::max<std::size_t>(largo, 1))) {
    destino.Escribir(bloque.get(), n);
  }
}

EsqueletoMensaje DuplicarPuntos(const EsqueletoMensaje& esqueleto) {
  const QByteArray& bytes = esqueleto.Bytes;
  EsqueletoMensaje duplicado;
  for (std::size_t pieza = 0; pieza <= esqueleto.Marcas.size(); ++pieza) {
    const qsizetype inicio = pieza == 0 ? 0 : esqueleto.Marcas[pieza - 1];
    const qsizetype fin = pieza < esqueleto.Marcas.size() ? esqueleto.Marcas[pieza] : bytes.size();
    for (qsizetype i = inicio; i < fin; ++i) {
      if (bytes[i] == '.' && (i == inicio || bytes[i - 1] == '\n')) duplicado.Bytes.append('.');
      duplicado.Bytes.append(bytes[i]);
    }
    if (pieza < esqueleto.Marcas.size()) duplicado.Marcas.push_back(duplicado.Bytes.size());
  }
  return duplicado;
}
