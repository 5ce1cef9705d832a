// Name resolution with a deadline, and what the connection makes of its
// answers, with resolvers of the test's own: the machine's resolver decides
// nothing here.
#include "cliente/entrega/resolucion_nombres.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "cliente/entrega/conexion_smtp.h"
#include "cliente/entrega/fallos_smtp.h"
#include "common/perfil.h"
#include "tests/support/archivos_prueba.h"

namespace {

// A resolver that holds every query until the test lets it go, as one whose
// name server swallows queries does; Soltar() returns once it has answered.
class ResolutorMudo {
 public:
  Resolutor Atender() {
    return [estado = estado_](const char*, const char*, const addrinfo*, addrinfo**) {
      std::unique_lock<std::mutex> cerrojo(estado->Cerrojo);
      estado->Cambio.wait(cerrojo, [&] { return estado->Suelto; });
      estado->Respondio = true;
      estado->Cambio.notify_all();
      return EAI_NONAME;
    };
  }

  void Soltar() {
    std::unique_lock<std::mutex> cerrojo(estado_->Cerrojo);
    estado_->Suelto = true;
    estado_->Cambio.notify_all();
    estado_->Cambio.wait(cerrojo, [&] { return estado_->Respondio; });
  }

 private:
  struct Estado {
    std::mutex Cerrojo;
    std::condition_variable Cambio;
    bool Suelto = false;
    bool Respondio = false;
  };
  std::shared_ptr<Estado> estado_ = std::make_shared<Estado>();
};

int Responde(int codigo, const char* nombre, const char* servicio, const addrinfo* pista,
             addrinfo** lista) {
  if (codigo != 0) return codigo;
  addrinfo numerica = *pista;
  numerica.ai_flags |= AI_NUMERICHOST;
  return ::getaddrinfo(nombre, servicio, &numerica, lista);
}

ConfiguracionCorreo ConfiguracionPara(const QString& transporte) {
  Perfil perfil;
  perfil.Poner("transporte", transporte);
  perfil.Poner("remitente", "cartero@example.org");
  return LeerConfiguracion(perfil);
}

TEST(Resolver, DaLasDireccionesOElCodigoDelResolutor) {
  struct Caso {
    const char* nombre;
    int codigo;
  };
  const Caso casos[] = {{"responde", 0}, {"no existe", EAI_NONAME}, {"no responde", EAI_AGAIN}};
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    const auto limite = std::chrono::steady_clock::now() + std::chrono::hours(1);
    const ResultadoResolucion r = Resolver("127.0.0.1", 2525, limite, [&](auto... argumentos) {
      return Responde(caso.codigo, argumentos...);
    });
    EXPECT_EQ(caso.codigo, r.Codigo);
    EXPECT_FALSE(r.TiempoAgotado);
    ASSERT_EQ(caso.codigo == 0, r.Lista != nullptr);
    if (r.Lista) {
      EXPECT_EQ(SOCK_STREAM, r.Lista->ai_socktype);
      EXPECT_EQ(AF_INET, r.Lista->ai_family);
    }
  }
}

// A resolver that swallows queries held the caller for its own retries (ten
// seconds and more) whatever `tiempo_espera` said.
TEST(Resolver, ResolutorQueSeTragaLaPreguntaNoRetieneAlLlamante) {
  ResolutorMudo mudo;
  const ResultadoResolucion r =
      Resolver("correo.example.org", 25, std::chrono::steady_clock::now(), mudo.Atender());
  EXPECT_TRUE(r.TiempoAgotado);
  EXPECT_EQ(EAI_AGAIN, r.Codigo);
  EXPECT_EQ(nullptr, r.Lista);
  mudo.Soltar();
}

// What the operator is told, and whether a retry may mend it.
TEST(ConexionSmtp, NombreQueNoSeResuelveEsPermanente) {
  ResolutorMudo mudo;
  struct Caso {
    const char* nombre;
    Resolutor resolutor;
    int segundos;
    QString descripcion;
    ClaseFallo clase;
  };
  const Caso casos[] = {
      // A mistyped server name is a configuration mistake: retrying cannot
      // mend it.
      {"nombre que no existe",
       [](auto... argumentos) { return Responde(EAI_NONAME, argumentos...); }, 60,
       "No se encuentra el servidor smtp://no-existe.invalid:25: el nombre «no-existe.invalid» "
       "no se puede resolver",
       ClaseFallo::Permanente},
      // No time at all: the resolver's silence is all the test waits for.
      {"servidor de nombres que no contesta a tiempo", mudo.Atender(), 0,
       "No se encuentra el servidor smtp://no-existe.invalid:25: el nombre «no-existe.invalid» "
       "no se puede resolver ahora (el servidor de nombres no responde)",
       ClaseFallo::Temporal},
  };
  const ConfiguracionCorreo configuracion = ConfiguracionPara("smtp://no-existe.invalid:25");
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    ConexionSmtp conexion(caso.resolutor);
    try {
      conexion.Conectar(configuracion.Servidor, configuracion.Puerto, caso.segundos);
      ADD_FAILURE() << "conectó";
    } catch (const FalloRed& red) {
      EXPECT_EQ(FalloRed::Tipo::Resolucion, red.Que);
      const FalloCorreo fallo = DescribirFalloRed(red, configuracion, 3);
      EXPECT_EQ(CausaFallo::Conexion, fallo.Causa());
      EXPECT_EQ(caso.descripcion, fallo.Descripcion());
      EXPECT_EQ(caso.clase, fallo.Clase());
    }
    EXPECT_FALSE(conexion.Abierta());
  }
  mudo.Soltar();
}

}  // namespace
