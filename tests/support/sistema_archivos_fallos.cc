#include "tests/support/sistema_archivos_fallos.h"

#include <unistd.h>

#include <algorithm>

int SistemaArchivosConFallos::Toca(Operacion que, const QByteArray& ruta) {
  int error = 0;
  std::vector<bool> contado(cuentas_.size(), false);
  for (const Fallo& fallo : Fallos) {
    if (fallo.Que != que || (!fallo.Con.isEmpty() && !ruta.contains(fallo.Con))) continue;
    // One count per call of a kind, however many faults are armed for it.
    const auto indice = static_cast<std::size_t>(que);
    if (!contado[indice]) {
      contado[indice] = true;
      ++cuentas_[indice];
    }
    const int vez = cuentas_[indice];
    if (vez == fallo.Vez || (fallo.Siempre && vez > fallo.Vez)) error = fallo.Error;
  }
  return error;
}

QByteArray SistemaArchivosConFallos::RutaDe(int archivo) const {
  for (const auto& [fd, ruta] : abiertos_) {
    if (fd == archivo) return ruta;
  }
  return {};
}

int SistemaArchivosConFallos::Abrir(const QByteArray& ruta, int banderas, mode_t modo,
                                    Descriptor& archivo) {
  Llamadas << "abrir " + QString::fromUtf8(ruta);
  if (const int error = Toca(Operacion::Abrir, ruta); error != 0) return error;
  const int error = SistemaArchivosReal().Abrir(ruta, banderas, modo, archivo);
  if (error == 0) {
    std::erase_if(abiertos_, [&](const auto& a) { return a.first == archivo.fd(); });
    abiertos_.emplace_back(archivo.fd(), ruta);
  }
  return error;
}

int SistemaArchivosConFallos::Escribir(int archivo, const char* datos, qsizetype cuantos) {
  const QByteArray ruta = RutaDe(archivo);
  Llamadas << "escribir " + QString::fromUtf8(ruta);
  if (const int error = Toca(Operacion::Escribir, ruta); error != 0) {
    // A disk that fills up takes part of the write before it refuses.
    SistemaArchivosReal().Escribir(archivo, datos, cuantos / 2);
    return error;
  }
  return SistemaArchivosReal().Escribir(archivo, datos, cuantos);
}

int SistemaArchivosConFallos::SincronizarArchivo(int archivo) {
  const QByteArray ruta = RutaDe(archivo);
  Llamadas << "sincronizar " + QString::fromUtf8(ruta);
  if (const int error = Toca(Operacion::SincronizarArchivo, ruta); error != 0) return error;
  return SistemaArchivosReal().SincronizarArchivo(archivo);
}

int SistemaArchivosConFallos::Cerrar(Descriptor& archivo) {
  const QByteArray ruta = RutaDe(archivo.fd());
  Llamadas << "cerrar " + QString::fromUtf8(ruta);
  std::erase_if(abiertos_, [&](const auto& a) { return a.first == archivo.fd(); });
  const int error = Toca(Operacion::Cerrar, ruta);
  const int real = SistemaArchivosReal().Cerrar(archivo);
  return error != 0 ? error : real;
}

int SistemaArchivosConFallos::SincronizarCarpeta(const QByteArray& carpeta) {
  Llamadas << "sincronizar carpeta " + QString::fromUtf8(carpeta);
  if (const int error = Toca(Operacion::SincronizarCarpeta, carpeta); error != 0) return error;
  return SistemaArchivosReal().SincronizarCarpeta(carpeta);
}

int SistemaArchivosConFallos::Renombrar(const QByteArray& origen, const QByteArray& destino) {
  Llamadas << "renombrar " + QString::fromUtf8(origen) + " -> " + QString::fromUtf8(destino);
  if (const int error = Toca(Operacion::Renombrar, origen + " -> " + destino); error != 0) {
    return error;
  }
  return SistemaArchivosReal().Renombrar(origen, destino);
}

int SistemaArchivosConFallos::Enlazar(const QByteArray& origen, const QByteArray& destino) {
  Llamadas << "enlazar " + QString::fromUtf8(origen) + " -> " + QString::fromUtf8(destino);
  if (const int error = Toca(Operacion::Enlazar, origen + " -> " + destino); error != 0) {
    return error;
  }
  return SistemaArchivosReal().Enlazar(origen, destino);
}

int SistemaArchivosConFallos::Borrar(const QByteArray& ruta) {
  Llamadas << "borrar " + QString::fromUtf8(ruta);
  if (const int error = Toca(Operacion::Borrar, ruta); error != 0) return error;
  return SistemaArchivosReal().Borrar(ruta);
}

int SistemaArchivosConFallos::BorrarCarpeta(const QByteArray& ruta) {
  Llamadas << "borrar carpeta " + QString::fromUtf8(ruta);
  if (const int error = Toca(Operacion::BorrarCarpeta, ruta); error != 0) return error;
  return SistemaArchivosReal().BorrarCarpeta(ruta);
}

int SistemaArchivosConFallos::CrearCarpeta(const QByteArray& ruta, mode_t modo) {
  Llamadas << "crear carpeta " + QString::fromUtf8(ruta);
  if (const int error = Toca(Operacion::CrearCarpeta, ruta); error != 0) return error;
  return SistemaArchivosReal().CrearCarpeta(ruta, modo);
}

int SistemaArchivosConFallos::Bloquear(int archivo, bool esperar) {
  return SistemaArchivosReal().Bloquear(archivo, esperar);
}

int SistemaArchivosConFallos::Listar(const QByteArray& carpeta, std::vector<QByteArray>& nombres) {
  return SistemaArchivosReal().Listar(carpeta, nombres);
}

int SistemaArchivosConFallos::Estado(const QByteArray& ruta, struct stat& estado) {
  return SistemaArchivosReal().Estado(ruta, estado);
}
