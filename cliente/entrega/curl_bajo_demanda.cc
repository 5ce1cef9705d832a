// libcurl, loaded the first time the SMTP transport calls it.
//
// Linking libcurl made every run load its stack (OpenSSL, Kerberos, LDAP,
// SSH, HTTP/2...) and resolve its symbols, about half of the CPU time of a
// message delivered into the outbox, which never uses it. The mail library
// defines the few libcurl entry points it calls; each forwards to the real
// one, found with dlopen on first use. A missing or unusable libcurl makes
// curl_global_init and curl_easy_init fail, which the transport reports as
// it reports any libcurl failure.
//
// A new libcurl call in the mail library is a link error until it is added
// here, so nothing can reach the real library unnoticed.

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>

namespace {

constexpr char kBibliotecaCurl[] = "libcurl.so.4";

struct Curl {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_send)(CURL*, const void*, size_t, size_t*);
  CURLcode (*easy_recv)(CURL*, void*, size_t, size_t*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

template <typename Funcion>
bool Buscar(void* biblioteca, const char* nombre, Funcion& destino) {
  destino = reinterpret_cast<Funcion>(::dlsym(biblioteca, nombre));
  return destino != nullptr;
}

// Null when libcurl cannot be loaded or lacks an entry point.
const Curl* Cargar() {
  static const Curl* const cargada = []() -> const Curl* {
    void* biblioteca = ::dlopen(kBibliotecaCurl, RTLD_NOW | RTLD_LOCAL);
    if (biblioteca == nullptr) return nullptr;
    static Curl curl;
    const bool completa = Buscar(biblioteca, "curl_global_init", curl.global_init) &&
                          Buscar(biblioteca, "curl_easy_init", curl.easy_init) &&
                          Buscar(biblioteca, "curl_easy_cleanup", curl.easy_cleanup) &&
                          Buscar(biblioteca, "curl_easy_setopt", curl.easy_setopt) &&
                          Buscar(biblioteca, "curl_easy_getinfo", curl.easy_getinfo) &&
                          Buscar(biblioteca, "curl_easy_perform", curl.easy_perform) &&
                          Buscar(biblioteca, "curl_easy_send", curl.easy_send) &&
                          Buscar(biblioteca, "curl_easy_recv", curl.easy_recv) &&
                          Buscar(biblioteca, "curl_easy_strerror", curl.easy_strerror) &&
                          Buscar(biblioteca, "curl_slist_append", curl.slist_append) &&
                          Buscar(biblioteca, "curl_slist_free_all", curl.slist_free_all);
    return completa ? &curl : nullptr;
  }();
  return cargada;
}

// Every handle came from the real curl_easy_init, so a call on a handle
// finds the library loaded.
const Curl& Cargada() { return *Cargar(); }

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  const Curl* curl = Cargar();
  return curl != nullptr ? curl->global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
  const Curl* curl = Cargar();
  return curl != nullptr ? curl->easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* handle) {
  if (handle != nullptr) Cargada().easy_cleanup(handle);
}

// The option's number says the type of its value (curl/curl.h, CURLOPTTYPE_*).
CURLcode curl_easy_setopt(CURL* handle, CURLoption opcion, ...) {
  va_list argumentos;
  va_start(argumentos, opcion);
  CURLcode resultado;
  if (opcion < CURLOPTTYPE_OBJECTPOINT) {
    resultado = Cargada().easy_setopt(handle, opcion, va_arg(argumentos, long));
  } else if (opcion >= CURLOPTTYPE_OFF_T && opcion < CURLOPTTYPE_BLOB) {
    resultado = Cargada().easy_setopt(handle, opcion, va_arg(argumentos, curl_off_t));
  } else {
    // Objects, callbacks and blobs all travel as one pointer.
    resultado = Cargada().easy_setopt(handle, opcion, va_arg(argumentos, void*));
  }
  va_end(argumentos);
  return resultado;
}

// Every piece of information is written through one pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO informacion, ...) {
  va_list argumentos;
  va_start(argumentos, informacion);
  void* destino = va_arg(argumentos, void*);
  va_end(argumentos);
  return Cargada().easy_getinfo(handle, informacion, destino);
}

CURLcode curl_easy_perform(CURL* handle) { return Cargada().easy_perform(handle); }

CURLcode curl_easy_send(CURL* handle, const void* datos, size_t cuantos, size_t* enviados) {
  return Cargada().easy_send(handle, datos, cuantos, enviados);
}

CURLcode curl_easy_recv(CURL* handle, void* datos, size_t cuantos, size_t* recibidos) {
  return Cargada().easy_recv(handle, datos, cuantos, recibidos);
}

const char* curl_easy_strerror(CURLcode codigo) {
  const Curl* curl = Cargar();
  return curl != nullptr ? curl->easy_strerror(codigo)
                         : "no se puede cargar la biblioteca libcurl.so.4";
}

curl_slist* curl_slist_append(curl_slist* lista, const char* texto) {
  const Curl* curl = Cargar();
  return curl != nullptr ? curl->slist_append(lista, texto) : nullptr;
}

void curl_slist_free_all(curl_slist* lista) {
  if (lista != nullptr) Cargada().slist_free_all(lista);
}

}  // extern "C"
