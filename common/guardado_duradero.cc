#include "common/guardado_duradero.h"

#include <fcntl.h>

#include <cerrno>

namespace {

ResultadoGuardado Fallo(PasoGuardado paso, int error) { return {error, paso}; }

}  // namespace

const char* NombrePaso(PasoGuardado paso) {
  switch (paso) {
    case PasoGuardado::Crear:
      return "crear";
    case PasoGuardado::Escribir:
      return "escribir";
    case PasoGuardado::SincronizarArchivo:
      return "sincronizar el archivo";
    case PasoGuardado::Cerrar:
      return "cerrar";
    case PasoGuardado::Publicar:
      return "publicar";
    case PasoGuardado::SincronizarCarpeta:
      return "sincronizar la carpeta";
  }
  return "";
}

QByteArray CarpetaDe(const QByteArray& ruta) {
  const qsizetype barra = ruta.lastIndexOf('/');
  if (barra < 0) return ".";
  return barra == 0 ? QByteArray("/") : ruta.left(barra);
}

void EscritorDuradero::Escribir(const char* datos, qsizetype cuantos) {
  if (const int error = sistema_.Escribir(archivo_, datos, cuantos); error != 0) {
    throw FalloEscrituraDuradera{error};
  }
}

ResultadoGuardado CrearYEscribir(SistemaArchivos& sistema, const QByteArray& ruta, mode_t modo,
                                 const ContenidoDuradero& contenido, Descriptor& archivo) {
  if (const int error =
          sistema.Abrir(ruta, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, modo, archivo);
      error != 0) {
    return Fallo(PasoGuardado::Crear, error);
  }
  return EscribirDuradero(sistema, ruta, contenido, archivo);
}

ResultadoGuardado EscribirDuradero(SistemaArchivos& sistema, const QByteArray& ruta,
                                   const ContenidoDuradero& contenido, Descriptor& archivo) {
  try {
    EscritorDuradero escritor(sistema, archivo.fd());
    contenido(escritor);
  } catch (const FalloEscrituraDuradera& fallo) {
    archivo = Descriptor();
    sistema.Borrar(ruta);
    return Fallo(PasoGuardado::Escribir, fallo.Error);
  } catch (...) {
    archivo = Descriptor();
    sistema.Borrar(ruta);
    throw;
  }
  return {};
}

ResultadoGuardado SincronizarYCerrar(SistemaArchivos& sistema, Descriptor& archivo) {
  if (const int error = sistema.SincronizarArchivo(archivo.fd()); error != 0) {
    archivo = Descriptor();
    return Fallo(PasoGuardado::SincronizarArchivo, error);
  }
  if (const int error = sistema.Cerrar(archivo); error != 0) {
    return Fallo(PasoGuardado::Cerrar, error);
  }
  return {};
}

ResultadoGuardado PublicarDuradero(SistemaArchivos& sistema, const QByteArray& origen,
                                   const QByteArray& destino, Publicacion como) {
  bool enlazado = false;
  if (como == Publicacion::Enlazar) {
    const int error = sistema.Enlazar(origen, destino);
    enlazado = error == 0;
    if (error != 0 && error != EPERM && error != EOPNOTSUPP) {
      return Fallo(PasoGuardado::Publicar, error);
    }
  }
  if (!enlazado) {
    if (const int error = sistema.Renombrar(origen, destino); error != 0) {
      return Fallo(PasoGuardado::Publicar, error);
    }
  }
  const QByteArray carpetaDestino = CarpetaDe(destino);
  const QByteArray carpetaOrigen = CarpetaDe(origen);
  // A linked temporary is left for the caller to remove: the name it had
  // never needs to be durable.
  int error = sistema.SincronizarCarpeta(carpetaDestino);
  if (error == 0 && !enlazado && carpetaOrigen != carpetaDestino) {
    error = sistema.SincronizarCarpeta(carpetaOrigen);
  }
  if (error == 0) return {};
  // Until the new name is on disk, a power cut may take it away: the step
  // has not succeeded, and what it made visible goes where it can.
  switch (como) {
    case Publicacion::Reemplazar:
      break;
    case Publicacion::Enlazar:
      if (enlazado) {
        sistema.Borrar(destino);
      } else {
        sistema.Renombrar(destino, origen);
      }
      break;
    case Publicacion::Mover:
      sistema.Renombrar(destino, origen);
      break;
  }
  return Fallo(PasoGuardado::SincronizarCarpeta, error);
}

ResultadoGuardado GuardarDuradero(SistemaArchivos& sistema, const QByteArray& temporal,
                                  const QByteArray& destino, Publicacion como, mode_t modo,
                                  const ContenidoDuradero& contenido) {
  Descriptor archivo;
  ResultadoGuardado resultado = CrearYEscribir(sistema, temporal, modo, contenido, archivo);
  if (!resultado.Bien()) return resultado;
  resultado = SincronizarYCerrar(sistema, archivo);
  if (resultado.Bien()) resultado = PublicarDuradero(sistema, temporal, destino, como);
  // Gone either way: published by rename, linked (the new name holds the
  // file), or failed.
  sistema.Borrar(temporal);
  return resultado;
}
