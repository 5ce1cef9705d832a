#pragma once

#include <QByteArray>
#include <QStringList>
#include <vector>

#include "common/sistema_archivos.h"

// The real file system, with the faults a real disk cannot be made to show
// on demand: a full disk at the n-th write (half of that write's bytes go
// to disk first, as a disk that fills up mid-write leaves them), EIO at an
// fsync of a file or a folder, a rename, link or removal that fails. Every
// call not failed goes to the real disk, so a test looks at real files
// afterwards. Each call is also noted in `Llamadas` ("renombrar a/b -> a/c")
// for tests of the order of steps.
class SistemaArchivosConFallos : public SistemaArchivos {
 public:
  enum class Operacion {
    Abrir,
    Escribir,
    SincronizarArchivo,
    Cerrar,
    SincronizarCarpeta,
    Renombrar,
    Enlazar,
    Borrar,
    BorrarCarpeta,
    CrearCarpeta,
  };

  struct Fallo {
    Fallo(Operacion que, int error, int vez = 1, QByteArray con = {}, bool siempre = true)
        : Que(que), Error(error), Vez(vez), Con(std::move(con)), Siempre(siempre) {}
    Operacion Que;
    int Error;            // the errno the call gives
    int Vez = 1;          // fails the Vez-th call of that kind (counting from 1) and later ones
    QByteArray Con;       // only calls whose path contains this count; empty: any
    bool Siempre = true;  // false: only the Vez-th call fails
  };

  std::vector<Fallo> Fallos;
  QStringList Llamadas;

  int Abrir(const QByteArray& ruta, int banderas, mode_t modo, Descriptor& archivo) override;
  int Escribir(int archivo, const char* datos, qsizetype cuantos) override;
  int SincronizarArchivo(int archivo) override;
  int Cerrar(Descriptor& archivo) override;
  int SincronizarCarpeta(const QByteArray& carpeta) override;
  int Renombrar(const QByteArray& origen, const QByteArray& destino) override;
  int Enlazar(const QByteArray& origen, const QByteArray& destino) override;
  int Borrar(const QByteArray& ruta) override;
  int BorrarCarpeta(const QByteArray& ruta) override;
  int CrearCarpeta(const QByteArray& ruta, mode_t modo) override;
  int Bloquear(int archivo, bool esperar) override;
  int Listar(const QByteArray& carpeta, std::vector<QByteArray>& nombres) override;
  int Estado(const QByteArray& ruta, struct stat& estado) override;

 private:
  // The errno a call of `que` on `ruta` gives, 0 when it goes to the disk.
  int Toca(Operacion que, const QByteArray& ruta);
  // The path a descriptor was opened with, for the filters.
  QByteArray RutaDe(int archivo) const;

  std::vector<int> cuentas_ = std::vector<int>(16, 0);
  std::vector<std::pair<int, QByteArray>> abiertos_;
};
