// Feeds arbitrary bytes as a comma-separated file through the in-memory disk
// and reads it three ways: field by field, in batches of views, and with a
// plain model of the field rule written here over the whole input. All three
// must give the same fields, and counting them the same number, whatever the
// read sizes and batch sizes; or, for a quoted field that never closes, all
// must fail with 59 naming the line where it starts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/archivos.h"
#include "common/error.h"
#include "tests/support/disco_memoria.h"

namespace {

// Line ends in texto[0, hasta): CR, LF, and CR LF as one.
qint64 Lineas(const QByteArray& texto, qsizetype hasta) {
  qint64 lineas = 0;
  for (qsizetype i = 0; i < hasta; ++i) {
    if (texto[i] == '\r' || (texto[i] == '\n' && (i == 0 || texto[i - 1] != '\r'))) ++lineas;
  }
  return lineas;
}

// Where a field stands in its file: its bytes up to the delimiter, and the
// line (from 1) where it starts.
struct Extension {
  qsizetype bytes;
  qint64 linea;
};

// The fields of `entrada`, with their extent in `extensiones`; or none, with
// `sinCerrar` set to the line (from 1) where a quoted field that never closes
// starts.
std::vector<QByteArray> Modelo(const QByteArray& entrada, qint64& sinCerrar,
                               std::vector<Extension>& extensiones) {
  const QByteArray texto = entrada.startsWith("\xEF\xBB\xBF") ? entrada.mid(3) : entrada;
  std::vector<QByteArray> campos;
  qsizetype i = 0;
  const qsizetype n = texto.size();
  while (i < n) {
    const qsizetype inicio = i;
    while (i < n && texto[i] == ' ') ++i;
    QByteArray campo;
    if (i < n && texto[i] == '"') {
      bool cerrado = false;
      for (++i; i < n; ++i) {
        if (texto[i] == '"') {
          if (i + 1 < n && texto[i + 1] == '"') {
            ++i;
          } else {
            ++i;
            cerrado = true;
            break;
          }
        }
        campo += texto[i];
      }
      if (!cerrado) {
        sinCerrar = 1 + Lineas(texto, inicio);
        return {};
      }
    }
    const qsizetype entrecomillado = campo.size();
    while (i < n && texto[i] != ',' && texto[i] != '\r' && texto[i] != '\n') campo += texto[i++];
    extensiones.push_back({i - inicio, 1 + Lineas(texto, inicio)});
    if (i < n) {
      if (texto[i] == '\r' && i + 1 < n && texto[i + 1] == '\n') ++i;
      ++i;
    }
    while (campo.size() > entrecomillado && campo.endsWith(' ')) campo.chop(1);
    campos.push_back(campo);
  }
  return campos;
}

// Runs `lectura`; true when it fails as an unclosed quotation mark at `linea`
// should, false when it does not fail. Any other outcome is a bug.
bool FallaSinCerrar(const std::function<void()>& lectura, qint64 linea) {
  try {
    lectura();
    return false;
  } catch (const ErrorEjecucion& error) {
    if (error.Numero() != kErrorComillasSinCerrar ||
        !error.Descripcion().contains(QStringLiteral("línea %1 ").arg(linea))) {
      __builtin_trap();
    }
    return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t tamano) {
  if (tamano < 2) return 0;
  const qsizetype trozo = 1 + datos[0] % 64;
  const qsizetype lote = 1 + datos[1] % 16;
  const QByteArray texto(reinterpret_cast<const char*>(datos) + 2,
                         static_cast<qsizetype>(tamano) - 2);
  qint64 sinCerrar = 0;
  std::vector<Extension> extensiones;
  const std::vector<QByteArray> esperado = Modelo(texto, sinCerrar, extensiones);

  DiscoMemoria disco;
  disco.TrozoLectura = trozo;
  disco.Archivos["f"] = texto;
  ArchivosSecuenciales archivos(disco);
  const int uno = archivos.AbrirLibre("f", ArchivosSecuenciales::Modo::Lectura);
  const int varios = archivos.AbrirLibre("f", ArchivosSecuenciales::Modo::Lectura);
  const int contado = archivos.AbrirLibre("f", ArchivosSecuenciales::Modo::Lectura);
  const int limitado = archivos.AbrirLibre("f", ArchivosSecuenciales::Modo::Lectura);
  const qsizetype limite = 1 + (datos[0] ^ datos[1]) % 48;
  archivos.LimitarCampos(limitado, limite, QStringLiteral("el campo"));

  std::vector<QByteArray> deUnoEnUno;
  const bool falloUno = FallaSinCerrar(
      [&] {
        while (!archivos.Fin(uno)) deUnoEnUno.push_back(archivos.LeerCampo(uno));
      },
      sinCerrar);

  std::vector<QByteArray> enLotes;
  std::vector<QByteArrayView> vistas;
  const bool falloLotes = FallaSinCerrar(
      [&] {
        for (;;) {
          vistas.clear();
          archivos.LeerCampos(varios, vistas, lote);
          if (static_cast<qsizetype>(vistas.size()) > lote) __builtin_trap();
          if (vistas.empty()) break;
          for (const QByteArrayView vista : vistas) enLotes.push_back(vista.toByteArray());
        }
      },
      sinCerrar);

  qint64 contados = 0;
  const bool falloCuenta = FallaSinCerrar(
      [&] {
        for (qint64 parte = archivos.ContarCampos(contado); parte > 0;
             parte = archivos.ContarCampos(contado)) {
          contados += parte;
        }
      },
      sinCerrar);

  const bool debeFallar = sinCerrar > 0;
  if (falloUno != debeFallar || falloLotes != debeFallar || falloCuenta != debeFallar) {
    __builtin_trap();
  }
  if (debeFallar) return 0;
  try {
    archivos.LeerCampo(uno);
    __builtin_trap();
  } catch (const ErrorEjecucion& error) {
    if (error.Numero() != kErrorEntradaPasadaFinal) __builtin_trap();
  }
  if (!archivos.Fin(varios)) __builtin_trap();
  if (deUnoEnUno != esperado || enLotes != esperado) __builtin_trap();
  if (contados != static_cast<qint64>(esperado.size())) __builtin_trap();
  // With a limit: the fields up to the first longer one (less those of the
  // batch that meets it), then error 6 naming the line where it starts.
  std::vector<QByteArray> limitados;
  int numeroLimitado = 0;
  QString descripcionLimitado;
  try {
    for (;;) {
      vistas.clear();
      archivos.LeerCampos(limitado, vistas, lote);
      if (vistas.empty()) break;
      for (const QByteArrayView vista : vistas) limitados.push_back(vista.toByteArray());
    }
  } catch (const ErrorEjecucion& error) {
    numeroLimitado = error.Numero();
    descripcionLimitado = error.Descripcion();
  }
  std::size_t largo = 0;
  while (largo < extensiones.size() && extensiones[largo].bytes <= limite) ++largo;
  const std::vector<QByteArray> antes(esperado.begin(),
                                      esperado.begin() + static_cast<qsizetype>(largo));
  if (limitados.size() > antes.size() ||
      !std::equal(limitados.begin(), limitados.end(), antes.begin()) ||
      (numeroLimitado == 0 && limitados != antes)) {
    __builtin_trap();
  }
  if (largo == extensiones.size()
          ? numeroLimitado != 0
          : numeroLimitado != kErrorDesbordamiento ||
                !descripcionLimitado.contains(
                    QStringLiteral("línea %1 ").arg(extensiones[largo].linea))) {
    __builtin_trap();
  }
  return 0;
}
