// Feeds arbitrary bytes as a comma-separated file through the in-memory disk
// and reads it three ways: field by field, in batches of views, and with a
// plain model of the field rule written here over the whole input. All three
// must give the same fields, and counting them the same number, whatever the
// read sizes and batch sizes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/archivos.h"
#include "common/error.h"
#include "tests/support/disco_memoria.h"

namespace {

std::vector<QByteArray> Modelo(const QByteArray& texto) {
  std::vector<QByteArray> campos;
  qsizetype i = 0;
  const qsizetype n = texto.size();
  while (i < n) {
    while (i < n && texto[i] == ' ') ++i;
    QByteArray campo;
    if (i < n && texto[i] == '"') {
      for (++i; i < n; ++i) {
        if (texto[i] == '"') {
          if (i + 1 < n && texto[i + 1] == '"') {
            ++i;
          } else {
            ++i;
            break;
          }
        }
        campo += texto[i];
      }
    }
    const qsizetype entrecomillado = campo.size();
    while (i < n && texto[i] != ',' && texto[i] != '\r' && texto[i] != '\n') campo += texto[i++];
    if (i < n) {
      if (texto[i] == '\r' && i + 1 < n && texto[i + 1] == '\n') ++i;
      ++i;
    }
    while (campo.size() > entrecomillado && campo.endsWith(' ')) campo.chop(1);
    campos.push_back(campo);
  }
  return campos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t tamano) {
  if (tamano < 2) return 0;
  const qsizetype trozo = 1 + datos[0] % 64;
  const qsizetype lote = 1 + datos[1] % 16;
  const QByteArray texto(reinterpret_cast<const char*>(datos) + 2,
                         static_cast<qsizetype>(tamano) - 2);
  const std::vector<QByteArray> esperado = Modelo(texto);

  DiscoMemoria disco;
  disco.TrozoLectura = trozo;
  disco.Archivos["f"] = texto;
  ArchivosSecuenciales archivos(disco);
  const int uno = archivos.AbrirLibre("f", ArchivosSecuenciales::Modo::Lectura);
  const int varios = archivos.AbrirLibre("f", ArchivosSecuenciales::Modo::Lectura);

  std::vector<QByteArray> deUnoEnUno;
  while (!archivos.Fin(uno)) deUnoEnUno.push_back(archivos.LeerCampo(uno));
  try {
    archivos.LeerCampo(uno);
    __builtin_trap();
  } catch (const ErrorEjecucion& error) {
    if (error.Numero() != kErrorEntradaPasadaFinal) __builtin_trap();
  }

  std::vector<QByteArray> enLotes;
  std::vector<QByteArrayView> vistas;
  for (;;) {
    vistas.clear();
    archivos.LeerCampos(varios, vistas, lote);
    if (static_cast<qsizetype>(vistas.size()) > lote) __builtin_trap();
    if (vistas.empty()) break;
    for (const QByteArrayView vista : vistas) enLotes.push_back(vista.toByteArray());
  }
  if (!archivos.Fin(varios)) __builtin_trap();

  const int contado = archivos.AbrirLibre("f", ArchivosSecuenciales::Modo::Lectura);
  qint64 contados = 0;
  for (qint64 parte = archivos.ContarCampos(contado); parte > 0;
       parte = archivos.ContarCampos(contado)) {
    contados += parte;
  }

  if (deUnoEnUno != esperado || enLotes != esperado) __builtin_trap();
  if (contados != static_cast<qint64>(esperado.size())) __builtin_trap();
  return 0;
}
