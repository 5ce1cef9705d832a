#include "common/sistema_archivos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Retries a call that a signal interrupted; 0 or the call's errno.
template <typename Llamada>
int Reintentando(Llamada llamada) {
  for (;;) {
    if (llamada() == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

class Real : public SistemaArchivos {
 public:
  int Abrir(const QByteArray& ruta, int banderas, mode_t modo, Descriptor& archivo) override {
    int fd;
    do {
      fd = ::open(ruta.constData(), banderas | O_CLOEXEC, modo);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    archivo = Descriptor(fd);
    return 0;
  }

  int Escribir(int archivo, const char* datos, qsizetype cuantos) override {
    while (cuantos > 0) {
      const ssize_t escritos = ::write(archivo, datos, static_cast<size_t>(cuantos));
      if (escritos < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      datos += escritos;
      cuantos -= escritos;
    }
    return 0;
  }

  int SincronizarArchivo(int archivo) override {
    return Reintentando([&] { return ::fsync(archivo); });
  }

  int Cerrar(Descriptor& archivo) override { return archivo.Cerrar(); }

  int SincronizarCarpeta(const QByteArray& carpeta) override {
    Descriptor directorio(::open(carpeta.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directorio.Valido()) return errno;
    return SincronizarArchivo(directorio.fd());
  }

  int Renombrar(const QByteArray& origen, const QByteArray& destino) override {
    return ::rename(origen.constData(), destino.constData()) == 0 ? 0 : errno;
  }

  int Enlazar(const QByteArray& origen, const QByteArray& destino) override {
    return ::link(origen.constData(), destino.constData()) == 0 ? 0 : errno;
  }

  int Borrar(const QByteArray& ruta) override {
    return ::unlink(ruta.constData()) == 0 ? 0 : errno;
  }

  int BorrarCarpeta(const QByteArray& ruta) override {
    return ::rmdir(ruta.constData()) == 0 ? 0 : errno;
  }

  int CrearCarpeta(const QByteArray& ruta, mode_t modo) override {
    return ::mkdir(ruta.constData(), modo) == 0 ? 0 : errno;
  }

  int Bloquear(int archivo, bool esperar) override {
    return Reintentando([&] { return ::flock(archivo, LOCK_EX | (esperar ? 0 : LOCK_NB)); });
  }

  int Listar(const QByteArray& carpeta, std::vector<QByteArray>& nombres) override {
    nombres.clear();
    const int fd = ::open(carpeta.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno;
    DIR* directorio = ::fdopendir(fd);
    if (directorio == nullptr) {
      const int error = errno;
      ::close(fd);
      return error;
    }
    errno = 0;
    while (const dirent* entrada = ::readdir(directorio)) {
      const QByteArray nombre(entrada->d_name);
      if (nombre != "." && nombre != "..") nombres.push_back(nombre);
    }
    const int error = errno;
    ::closedir(directorio);
    return error;
  }

  int Estado(const QByteArray& ruta, struct stat& estado) override {
    return ::lstat(ruta.constData(), &estado) == 0 ? 0 : errno;
  }
};

}  // namespace

SistemaArchivos& SistemaArchivosReal() {
  static Real real;
  return real;
}
