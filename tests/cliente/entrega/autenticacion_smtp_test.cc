// AUTH over a scripted peer (tests/support/flujo_guionado.h): the steps a
// real server does not take on demand. AUTH against the real test server is
// in transporte_smtp_test.cc.
#include "cliente/entrega/autenticacion_smtp.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "cliente/entrega/transporte_smtp.h"
#include "cliente/fallo_correo.h"
#include "cliente/mensaje/lector_mensaje.h"
#include "tests/support/fallo_cliente.h"
#include "tests/support/flujo_guionado.h"

namespace {

// Every block given back while `vigilancia` is set is searched for these
// bytes before it is freed: a credential found there was left behind
// unerased. Blocks come back through operator delete (std::string) and
// through free() and realloc() (QByteArray, the password command's output).
struct Vigilancia {
  const std::string* Buscados = nullptr;
  std::size_t Cuantos = 0;
  bool Hallado = false;
};
Vigilancia vigilancia;

void Revisar(const void* bloque) {
  if (bloque == nullptr || vigilancia.Buscados == nullptr) return;
  void* inicio = const_cast<void*>(bloque);
  const std::size_t largo = malloc_usable_size(inicio);
  for (std::size_t i = 0; i < vigilancia.Cuantos; ++i) {
    const std::string& b = vigilancia.Buscados[i];
    if (::memmem(inicio, largo, b.data(), b.size()) != nullptr) vigilancia.Hallado = true;
  }
}

}  // namespace

// The test binary's own allocation, so that what is freed can be looked at.
void* operator new(std::size_t largo) {
  if (void* p = std::malloc(largo == 0 ? 1 : largo)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t largo) { return operator new(largo); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator tells its hooks of every block before it takes
// it back, also the old block of a realloc(), which it always moves. Hooks
// installed at start, not the weak __sanitizer_free_hook, which the
// sanitizer's library cannot see in an executable that exports nothing.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*alReservar)(const volatile void*,
                                                                            std::size_t),
                                                         void (*alLiberar)(const volatile void*));

namespace {
void AlReservar(const volatile void*, std::size_t) {}
void AlLiberar(const volatile void* bloque) { Revisar(const_cast<const void*>(bloque)); }
const int kGanchos = __sanitizer_install_malloc_and_free_hooks(AlReservar, AlLiberar);
}  // namespace
#else
// glibc's own allocator under the names this binary gives it.
extern "C" void __libc_free(void* bloque);
extern "C" void* __libc_malloc(std::size_t largo);

extern "C" void free(void* bloque) noexcept {
  Revisar(bloque);
  __libc_free(bloque);
}

// Always moves the block, so that the bytes left in the old one are looked
// at: a realloc() that grows in place here may move on another machine.
extern "C" void* realloc(void* bloque, std::size_t largo) noexcept {
  if (bloque == nullptr) return __libc_malloc(largo);
  if (largo == 0) {
    free(bloque);
    return nullptr;
  }
  void* nuevo = __libc_malloc(largo);
  if (nuevo == nullptr) return nullptr;
  std::memcpy(nuevo, bloque, std::min(largo, malloc_usable_size(bloque)));
  free(bloque);
  return nuevo;
}
#endif

namespace {

// Signs on as ana with `metodo`; the password is "secreto".
ConfiguracionCorreo Configuracion(ConfiguracionCorreo::Autenticacion metodo) {
  ConfiguracionCorreo configuracion = ConfiguracionGuionada();
  configuracion.Usuario = "ana";
  configuracion.ClaveComando = "printf '%s\\n' secreto";
  configuracion.MetodoAutenticacion = metodo;
  return configuracion;
}

// The peer up to the EHLO under TLS, which offers `ehlo` (its lines after
// the name).
void GuionHastaAuth(FlujoGuionado& par, const std::string& ehlo) {
  par.Envia("220 smtp.example.org\r\n")
      .Envia("250-smtp.example.org\r\n250 STARTTLS\r\n")
      .Envia("220 2.0.0 Ready\r\n")
      .Envia("250-smtp.example.org\r\n" + ehlo);
}

const std::string kHastaAuth = "EHLO equipo.example.org\r\nSTARTTLS\r\nEHLO equipo.example.org\r\n";

// A server that asks for one more step than the mechanism has gets "*",
// which cancels the exchange, and the failure is the protocol's: the
// password was never judged, so "rechazó el usuario o su contraseña" would
// send the operator after the wrong thing.
TEST(AutenticacionGuionada, RetoSinRespuestaPosibleSeCancela) {
  struct Caso {
    const char* nombre;
    ConfiguracionCorreo::Autenticacion metodo;
    std::vector<std::string> retos;  // the peer's replies after the EHLO
    std::string escrito;             // the client's lines after the EHLO
    const char* mecanismo;
  };
  const Caso casos[] = {
      {"plain",
       ConfiguracionCorreo::Autenticacion::Plain,
       {"334 \r\n", "501 5.7.0 Cancelado\r\n"},
       "AUTH PLAIN AGFuYQBzZWNyZXRv\r\n*\r\n",
       "PLAIN"},
      {"login",
       ConfiguracionCorreo::Autenticacion::Login,
       {"334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n", "334 b3RybyBtYXM=\r\n",
        "501 5.7.0 Cancelado\r\n"},
       "AUTH LOGIN\r\nYW5h\r\nc2VjcmV0bw==\r\n*\r\n",
       "LOGIN"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    auto flujo = std::make_unique<FlujoGuionado>();
    FlujoGuionado& par = *flujo;
    GuionHastaAuth(par, "250 AUTH PLAIN LOGIN\r\n");
    for (const std::string& r : caso.retos) par.Envia(r);
    par.Envia("221 Adios\r\n");
    TransporteSmtp transporte(Configuracion(caso.metodo), std::move(flujo));
    const auto fallo = FalloDelCliente([&] { transporte.IniciarSesion(); });
    ASSERT_TRUE(fallo);
    EXPECT_EQ(CausaFallo::Protocolo, fallo->Causa());
    EXPECT_EQ(ClaseFallo::Permanente, fallo->Clase());
    const std::string ultimo = caso.retos[caso.retos.size() - 2];
    const QString reto = QString::fromStdString(ultimo.substr(0, ultimo.size() - 2)).trimmed();
    EXPECT_EQ(QStringLiteral("El servidor smtp://127.0.0.1:25 pidió en la autenticación %1 un "
                             "paso más que este cliente no sabe dar, y se canceló: %2")
                  .arg(caso.mecanismo, reto),
              fallo->Descripcion());
    EXPECT_EQ(kHastaAuth + caso.escrito + "QUIT\r\n", par.Recibido);
  }
}

// The server's SIZE, known from the EHLO under TLS, refuses a message too
// large before AUTH: the password command does not run for nothing.
TEST(AutenticacionGuionada, MensajeDemasiadoGrandeSeRechazaAntesDeAuth) {
  auto flujo = std::make_unique<FlujoGuionado>();
  FlujoGuionado& par = *flujo;
  GuionHastaAuth(par, "250-SIZE 100\r\n250 AUTH PLAIN\r\n");
  par.Envia("221 Adios\r\n");
  // A password command that would leave a trace if it ran.
  ConfiguracionCorreo configuracion = Configuracion(ConfiguracionCorreo::Autenticacion::Plain);
  configuracion.ClaveComando = "echo ejecutada >&2; exit 1";
  TransporteSmtp transporte(configuracion, std::move(flujo));
  MensajeCompuesto m;
  m.Remitente = "cartero@example.org";
  m.Destinatarios = {"ana@example.org"};
  m.Abrir = [](FinLinea fin, bool duplicarPuntos) {
    return std::make_unique<LectorMensaje>(
        EsqueletoMensaje{"Subject: x\r\n\r\n" + QByteArray(200, 'a') + "\r\n", {}},
        std::vector<CuerpoAdjunto>{}, fin, duplicarPuntos);
  };
  const auto fallo = FalloDelCliente([&] { transporte.Entregar(m); });
  ASSERT_TRUE(fallo);
  EXPECT_EQ(CausaFallo::MensajeRechazado, fallo->Causa());
  EXPECT_EQ(QString("El mensaje ocupa 216 bytes y el servidor smtp://127.0.0.1:25 admite como "
                    "mucho 100 bytes (SIZE)"),
            fallo->Descripcion());
  EXPECT_EQ(kHastaAuth + "QUIT\r\n", par.Recibido);
}

// The credential, raw and in base64, is overwritten in every buffer the
// client gives back, the password command's output included: none of the
// blocks freed during sign-on holds it.
TEST(AutenticacionGuionada, NingunaCopiaDeLaCredencialQuedaSinBorrar) {
  // Long enough that no buffer holding it fits in a string's own storage
  // or gets spare room by chance when it is reserved.
  const std::string clave(48, 'k');
  auto base64 = [](const std::string& texto) {
    return QByteArray::fromStdString(texto).toBase64().toStdString();
  };
  const std::string plain = std::string(1, '\0') + "ana" + '\0' + clave;
  struct Caso {
    const char* nombre;
    ConfiguracionCorreo::Autenticacion metodo;
    std::vector<std::string> respuestas;
    std::vector<std::string> buscados;  // the last one is what goes out
  };
  const Caso casos[] = {
      {"plain",
       ConfiguracionCorreo::Autenticacion::Plain,
       {"235 2.7.0 Ok\r\n"},
       {clave, plain, base64(plain)}},
      {"login",
       ConfiguracionCorreo::Autenticacion::Login,
       {"334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n", "235 2.7.0 Ok\r\n"},
       {clave, base64(clave)}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    auto flujo = std::make_unique<FlujoGuionado>();
    FlujoGuionado& par = *flujo;
    // The double's own record of the bytes must not move while watched.
    par.Recibido.reserve(1 << 16);
    GuionHastaAuth(par, "250 AUTH PLAIN LOGIN\r\n");
    for (const std::string& r : caso.respuestas) par.Envia(r);
    ConfiguracionCorreo configuracion = Configuracion(caso.metodo);
    // The command itself names no secret: it builds it.
    configuracion.ClaveComando = "printf 'k%.0s' $(seq 48); echo";
    TransporteSmtp transporte(configuracion, std::move(flujo));
    vigilancia = {caso.buscados.data(), caso.buscados.size(), false};
    const auto fallo = FalloDelCliente([&] { transporte.IniciarSesion(); });
    const bool hallado = vigilancia.Hallado;
    vigilancia = {};
    ASSERT_FALSE(fallo) << fallo->what();
    EXPECT_FALSE(hallado);
    // The credential did go out.
    EXPECT_NE(std::string::npos, par.Recibido.find(caso.buscados.back() + "\r\n"));
  }
}

}  // namespace
