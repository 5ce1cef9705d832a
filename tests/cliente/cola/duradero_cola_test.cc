// Each durable step of the queue against each fault a disk can show: what is
// on disk afterwards and what the caller is told. Real files throughout; the
// faults come from the file system handed to the queue.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <cerrno>
#include <functional>

#include "cliente/cola/cola.h"
#include "cliente/cola/progreso_destinatarios.h"
#include "cliente/fallo_correo.h"
#include "cliente/mensaje/lector_mensaje.h"
#include "tests/support/archivos_prueba.h"
#include "tests/support/fallo_cliente.h"
#include "tests/support/sistema_archivos_fallos.h"

namespace {

using Operacion = SistemaArchivosConFallos::Operacion;
using Fallo = SistemaArchivosConFallos::Fallo;

constexpr char kLleno[] = "no queda espacio en el disco";
constexpr char kEntradaSalida[] = "error de E/S en el dispositivo";

class DuraderoColaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ruta_ = dir_.filePath("cola");
    fallidos_ = dir_.filePath("fallidos");
  }

  static MensajeCompuesto Mensaje(const QStringList& destinatarios = {"ana@example.org"}) {
    MensajeCompuesto m;
    m.Remitente = "ofi@example.org";
    m.Destinatarios = destinatarios;
    m.Abrir = [](FinLinea fin, bool) {
      return std::make_unique<LectorMensaje>(EsqueletoMensaje{"Subject: x\n\nhola\n", {}},
                                             std::vector<CuerpoAdjunto>{}, fin, false);
    };
    return m;
  }

  // Every name under `carpeta`, hidden ones too, one level down, "ID" for
  // the message's identifier: "ID/mensaje", "ID/sobre", ".borrado-ID/...".
  QStringList Contenido(const QString& carpeta, const QString& id) const {
    QStringList nombres;
    const auto filtro = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden;
    for (const QString& nombre : QDir(carpeta).entryList(filtro, QDir::Name)) {
      const QString visible = QString(nombre).replace(id, "ID");
      const QStringList dentro = QDir(carpeta + "/" + nombre).entryList(filtro, QDir::Name);
      if (dentro.isEmpty()) nombres << visible;
      for (const QString& archivo : dentro) nombres << visible + "/" + archivo;
    }
    return nombres;
  }

  qsizetype Intentos(const QString& carpeta, const QString& id) const {
    const auto sobre = LeerSobre(LeerArchivo(carpeta + "/" + id + "/sobre"));
    return sobre ? static_cast<qsizetype>(sobre->Intentos.size()) : -1;
  }

  QTemporaryDir dir_;
  QString ruta_;
  QString fallidos_;
};

// A fault of the disk, what the failure gives as its reason and its class.
struct CasoDisco {
  const char* nombre;
  Fallo fallo;
  const char* razon;
  ClaseFallo clase;
};

// The message's first save: whatever step fails, nothing of it is left and
// the failure says why, temporary when a later try may succeed.
TEST_F(DuraderoColaTest, GuardarQueFallaNoDejaNada) {
  const CasoDisco casos[] = {
      {"disco lleno al crear la carpeta",
       {Operacion::CrearCarpeta, ENOSPC},
       kLleno,
       ClaseFallo::Temporal},
      {"disco lleno al escribir el mensaje",
       {Operacion::Escribir, ENOSPC},
       kLleno,
       ClaseFallo::Temporal},
      {"disco lleno al escribir el sobre",
       {Operacion::Escribir, ENOSPC, 1, "/sobre"},
       kLleno,
       ClaseFallo::Temporal},
      {"E/S al sincronizar un archivo",
       {Operacion::SincronizarArchivo, EIO, 2},
       kEntradaSalida,
       ClaseFallo::Permanente},
      {"E/S al cerrar", {Operacion::Cerrar, EIO}, kEntradaSalida, ClaseFallo::Permanente},
      {"E/S al sincronizar la carpeta del mensaje",
       {Operacion::SincronizarCarpeta, EIO, 1, ".nuevo-"},
       kEntradaSalida,
       ClaseFallo::Permanente},
      {"renombrado a su sitio imposible",
       {Operacion::Renombrar, EIO, 2},
       kEntradaSalida,
       ClaseFallo::Permanente},
      {"E/S al sincronizar la cola",
       {Operacion::SincronizarCarpeta, EIO, 2},
       kEntradaSalida,
       ClaseFallo::Temporal},
  };
  for (const CasoDisco& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    QDir(ruta_).removeRecursively();
    SistemaArchivosConFallos sistema;
    sistema.Fallos = {caso.fallo};
    std::vector<SucesoCola> sucesos;
    const ColaSalida cola(
        ruta_, [&](const SucesoCola& s) { sucesos.push_back(s); }, sistema);
    const auto fallo =
        FalloDelCliente([&] { cola.Guardar(ColaSalida::Carpeta::Cola, Mensaje(), "f", 100); });
    ASSERT_TRUE(fallo);
    EXPECT_EQ(QString("No se puede escribir en la cola de salida «%1»: %2").arg(ruta_, caso.razon),
              fallo->Descripcion());
    EXPECT_EQ(caso.clase, fallo->Clase());
    EXPECT_EQ(QStringList(), Contenido(ruta_, {}));
    EXPECT_TRUE(sucesos.empty()) << "nada que anotar en el registro";
  }
}

// A claimed message's changes: its history, its move to fallidos, its
// removal once delivered. A change that fails leaves the message where it
// was, with the history it had; only a new envelope whose folder cannot be
// synced stays (it is whole), and the failure is still said.
TEST_F(DuraderoColaTest, CambiosQueFallanDejanElMensajeDondeEstaba) {
  using Cambio = std::function<void(ColaSalida::Reclamo&)>;
  const Cambio anotar = [](ColaSalida::Reclamo& r) { r.AnotarFallo("dos", 200); };
  const Cambio aFallidos = [](ColaSalida::Reclamo& r) { r.PasarAFallidos("dos", 200, false); };
  const Cambio borrar = [](ColaSalida::Reclamo& r) { r.Borrar(); };
  struct Caso {
    const char* nombre;
    Cambio cambio;
    Fallo fallo;
    const char* razon;
    ClaseFallo clase;
    QStringList cola;      // what the queue holds afterwards
    QStringList fallidos;  // and fallidos
    qsizetype intentos;    // in the envelope, wherever it is
  };
  const QStringList entero{"ID/mensaje", "ID/sobre"};
  const Caso casos[] = {
      {"historial: disco lleno",
       anotar,
       {Operacion::Escribir, ENOSPC},
       kLleno,
       ClaseFallo::Temporal,
       entero,
       {},
       1},
      {"historial: E/S al sincronizar",
       anotar,
       {Operacion::SincronizarArchivo, EIO},
       kEntradaSalida,
       ClaseFallo::Permanente,
       entero,
       {},
       1},
      {"historial: no se puede poner en su sitio",
       anotar,
       {Operacion::Renombrar, EIO},
       kEntradaSalida,
       ClaseFallo::Permanente,
       entero,
       {},
       1},
      {"historial: E/S al sincronizar la carpeta",
       anotar,
       {Operacion::SincronizarCarpeta, EIO},
       kEntradaSalida,
       ClaseFallo::Temporal,
       entero,
       {},
       2},
      {"a fallidos: disco lleno en el historial",
       aFallidos,
       {Operacion::Escribir, ENOSPC},
       kLleno,
       ClaseFallo::Temporal,
       entero,
       {},
       1},
      {"a fallidos: no se puede mover",
       aFallidos,
       {Operacion::Renombrar, EIO, 1, "fallidos/"},
       kEntradaSalida,
       ClaseFallo::Permanente,
       entero,
       {},
       2},
      {"a fallidos: E/S al sincronizar fallidos",
       aFallidos,
       {Operacion::SincronizarCarpeta, EIO, 1, "/fallidos"},
       kEntradaSalida,
       ClaseFallo::Temporal,
       entero,
       {},
       2},
      {"a fallidos: E/S al sincronizar la cola",
       aFallidos,
       {Operacion::SincronizarCarpeta, EIO, 2, "/cola", false},
       kEntradaSalida,
       ClaseFallo::Temporal,
       entero,
       {},
       2},
      {"borrar: no se puede apartar",
       borrar,
       {Operacion::Renombrar, EIO},
       kEntradaSalida,
       ClaseFallo::Permanente,
       entero,
       {},
       1},
      {"borrar: E/S al sincronizar la cola",
       borrar,
       {Operacion::SincronizarCarpeta, EIO},
       kEntradaSalida,
       ClaseFallo::Temporal,
       entero,
       {},
       1},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    QDir(dir_.path()).removeRecursively();
    const QString id = ColaSalida(ruta_).Guardar(ColaSalida::Carpeta::Cola, Mensaje(), "uno", 100);
    SistemaArchivosConFallos sistema;
    sistema.Fallos = {caso.fallo};
    const ColaSalida cola(ruta_, {}, sistema);
    auto reclamo = cola.Reclamar(ColaSalida::Carpeta::Cola, id);
    ASSERT_TRUE(reclamo);
    const auto fallo = FalloDelCliente([&] { caso.cambio(*reclamo); });
    ASSERT_TRUE(fallo);
    // A move is told as a failure to write in the folder it goes to.
    const QString carpeta = caso.nombre[0] == 'a' && caso.intentos == 2 ? fallidos_ : ruta_;
    EXPECT_EQ(
        QString("No se puede escribir en la cola de salida «%1»: %2").arg(carpeta, caso.razon),
        fallo->Descripcion());
    EXPECT_EQ(caso.clase, fallo->Clase());
    EXPECT_EQ(caso.cola, Contenido(ruta_, id));
    EXPECT_EQ(caso.fallidos, Contenido(fallidos_, id));
    EXPECT_EQ(caso.intentos, Intentos(ruta_, id));
  }
}

// A removal whose files cannot all be unlinked is still a removal: the
// message is out of the queue, and Limpiar takes what is left.
TEST_F(DuraderoColaTest, BorradoAMediasLoTerminaLimpiar) {
  const QString id = ColaSalida(ruta_).Guardar(ColaSalida::Carpeta::Cola, Mensaje(), "uno", 100);
  SistemaArchivosConFallos sistema;
  sistema.Fallos = {{Operacion::Borrar, EIO}};
  const ColaSalida cola(ruta_, {}, sistema);
  EXPECT_FALSE(FalloDelCliente([&] { cola.Reclamar(ColaSalida::Carpeta::Cola, id)->Borrar(); }));
  EXPECT_TRUE(cola.Listar(ColaSalida::Carpeta::Cola).empty());
  EXPECT_EQ((QStringList{".borrado-ID/mensaje", ".borrado-ID/sobre"}), Contenido(ruta_, id));
  ColaSalida(ruta_).Limpiar(1800000000);
  EXPECT_EQ(QStringList(), Contenido(ruta_, id));
}

// Delivered is final: when the message cannot leave the queue after the
// server took it, its delivery is marked beside it, the log hears of the
// delivery once, and the next claim only removes it.
TEST_F(DuraderoColaTest, EntregadoQueNoSePuedeQuitarQuedaMarcado) {
  struct Caso {
    const char* nombre;
    Fallo fallo;
    ClaseFallo clase;
  };
  const Caso casos[] = {
      {"no se puede apartar", {Operacion::Renombrar, EIO, 1, ".borrado-"}, ClaseFallo::Permanente},
      {"E/S al sincronizar la cola",
       {Operacion::SincronizarCarpeta, EIO, 2, {}, false},
       ClaseFallo::Temporal},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    QDir(dir_.path()).removeRecursively();
    std::vector<SucesoCola> sucesos;
    const AvisoCola aviso = [&](const SucesoCola& s) { sucesos.push_back(s); };
    const QString id = ColaSalida(ruta_).Guardar(ColaSalida::Carpeta::Cola, Mensaje(), "uno", 100);
    SistemaArchivosConFallos sistema;
    sistema.Fallos = {caso.fallo};
    {
      const ColaSalida cola(ruta_, aviso, sistema);
      auto reclamo = cola.Reclamar(ColaSalida::Carpeta::Cola, id);
      ASSERT_TRUE(reclamo);
      EXPECT_FALSE(reclamo->EntregaAnotada());
      const auto fallo = FalloDelCliente([&] { reclamo->Entregado("250 2.0.0 Ok: queued"); });
      ASSERT_TRUE(fallo);
      EXPECT_EQ(
          QString("No se puede escribir en la cola de salida «%1»: %2").arg(ruta_, kEntradaSalida),
          fallo->Descripcion());
      EXPECT_EQ(caso.clase, fallo->Clase());
      EXPECT_TRUE(reclamo->EntregaAnotada());
    }
    EXPECT_EQ((QStringList{"ID/entregado", "ID/mensaje", "ID/sobre"}), Contenido(ruta_, id));
    EXPECT_EQ(QByteArray("250 2.0.0 Ok: queued\n"), LeerArchivo(ruta_ + "/" + id + "/entregado"));
    ASSERT_EQ(1u, sucesos.size());
    EXPECT_EQ(SucesoCola::Tipo::Entregado, sucesos[0].Que);

    const ColaSalida cola(ruta_, aviso);
    auto otra = cola.Reclamar(ColaSalida::Carpeta::Cola, id);
    ASSERT_TRUE(otra);
    EXPECT_TRUE(otra->EntregaAnotada());
    EXPECT_EQ(QString("250 2.0.0 Ok: queued"), otra->RespuestaEntrega());
    otra->Entregado(otra->RespuestaEntrega());
    EXPECT_EQ(QStringList(), Contenido(ruta_, id));
    EXPECT_EQ(1u, sucesos.size()) << "la entrega se anota una sola vez";
  }
}

// With the disk full, the mark cannot be written, but the removal needs no
// space: the message leaves the queue all the same.
TEST_F(DuraderoColaTest, SinSitioParaLaMarcaSeQuitaIgual) {
  const QString id = ColaSalida(ruta_).Guardar(ColaSalida::Carpeta::Cola, Mensaje(), "uno", 100);
  SistemaArchivosConFallos sistema;
  sistema.Fallos = {{Operacion::Escribir, ENOSPC}};
  const ColaSalida cola(ruta_, {}, sistema);
  EXPECT_FALSE(
      FalloDelCliente([&] { cola.Reclamar(ColaSalida::Carpeta::Cola, id)->Entregado("250 Ok"); }));
  EXPECT_EQ(QStringList(), Contenido(ruta_, id));
}

// With neither the mark nor the removal written, the message is as it was
// and the caller is told: nothing claims it was delivered for good.
TEST_F(DuraderoColaTest, SinMarcaNiBorradoSigueComoEstaba) {
  const QString id = ColaSalida(ruta_).Guardar(ColaSalida::Carpeta::Cola, Mensaje(), "uno", 100);
  SistemaArchivosConFallos sistema;
  sistema.Fallos = {{Operacion::Escribir, ENOSPC}, {Operacion::Renombrar, EIO}};
  std::vector<SucesoCola> sucesos;
  const ColaSalida cola(
      ruta_, [&](const SucesoCola& s) { sucesos.push_back(s); }, sistema);
  auto reclamo = cola.Reclamar(ColaSalida::Carpeta::Cola, id);
  ASSERT_TRUE(reclamo);
  const auto fallo = FalloDelCliente([&] { reclamo->Entregado("250 Ok"); });
  ASSERT_TRUE(fallo);
  EXPECT_EQ(
      QString("No se puede escribir en la cola de salida «%1»: %2").arg(ruta_, kEntradaSalida),
      fallo->Descripcion());
  EXPECT_FALSE(reclamo->EntregaAnotada());
  EXPECT_EQ((QStringList{"ID/mensaje", "ID/sobre"}), Contenido(ruta_, id));
  EXPECT_TRUE(sucesos.empty());
}

// The record of who already has a message whose list goes out in several
// transactions: one that cannot be written after a transaction in the
// middle stops the delivery with a failure that says how many will get it
// again; a line cut short by a full disk does not swallow the one the next
// run appends.
TEST_F(DuraderoColaTest, EntregadosQueNoSePuedenAnotar) {
  const CasoDisco casos[] = {
      {"disco lleno", {Operacion::Escribir, ENOSPC, 1, "entregados"}, kLleno, ClaseFallo::Temporal},
      {"E/S al sincronizar el archivo",
       {Operacion::SincronizarArchivo, EIO, 1, "entregados"},
       kEntradaSalida,
       ClaseFallo::Permanente},
      {"E/S al sincronizar la carpeta",
       {Operacion::SincronizarCarpeta, EIO},
       kEntradaSalida,
       ClaseFallo::Permanente},
  };
  const QStringList lista{"a@example.org", "b@example.org", "c@example.org", "d@example.org"};
  for (const CasoDisco& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    QDir(dir_.path()).removeRecursively();
    const QString id =
        ColaSalida(ruta_).Guardar(ColaSalida::Carpeta::Cola, Mensaje(lista), "uno", 100);
    SistemaArchivosConFallos sistema;
    sistema.Fallos = {caso.fallo};
    {
      const ColaSalida cola(ruta_, {}, sistema);
      auto reclamo = cola.Reclamar(ColaSalida::Carpeta::Cola, id);
      ASSERT_TRUE(reclamo);
      const MensajeCompuesto mensaje = reclamo->Mensaje();
      const auto fallo = FalloDelCliente([&] { mensaje.AlEntregar(lista.first(2)); });
      ASSERT_TRUE(fallo);
      EXPECT_EQ(QString("No se puede escribir en la cola de salida «%1/%2»: %3; no consta que lo "
                        "acaban de recibir 2 destinatarios, que lo recibirán otra vez")
                    .arg(ruta_, id, caso.razon),
                fallo->Descripcion());
      EXPECT_EQ(caso.clase, fallo->Clase());
    }

    const ColaSalida cola(ruta_);
    auto reclamo = cola.Reclamar(ColaSalida::Carpeta::Cola, id);
    ASSERT_TRUE(reclamo);
    const QStringList ya = reclamo->Entregados();
    const MensajeCompuesto siguiente = reclamo->Mensaje();
    ASSERT_EQ(Pendientes(lista, ya), siguiente.Destinatarios);
    siguiente.AlEntregar(siguiente.Destinatarios.first(1));
    EXPECT_EQ(ya + siguiente.Destinatarios.first(1), reclamo->Entregados())
        << "una línea cortada no se traga la siguiente";
  }
}

// The transaction that completes the list needs no record of its own: with
// the disk full the message still leaves the queue, whose removal needs no
// space, and nobody gets it again.
TEST_F(DuraderoColaTest, LaTransaccionQueCompletaLaListaNoNecesitaAnotarse) {
  const QStringList lista{"a@example.org", "b@example.org", "c@example.org"};
  const QString id =
      ColaSalida(ruta_).Guardar(ColaSalida::Carpeta::Cola, Mensaje(lista), "uno", 100);
  SistemaArchivosConFallos sistema;
  sistema.Fallos = {{Operacion::Escribir, ENOSPC, 2}};
  const ColaSalida cola(ruta_, {}, sistema);
  auto reclamo = cola.Reclamar(ColaSalida::Carpeta::Cola, id);
  ASSERT_TRUE(reclamo);
  const MensajeCompuesto mensaje = reclamo->Mensaje();
  EXPECT_FALSE(FalloDelCliente([&] { mensaje.AlEntregar(lista.first(2)); }));
  EXPECT_FALSE(FalloDelCliente([&] { mensaje.AlEntregar(lista.mid(2)); }));
  EXPECT_EQ(lista.first(2), reclamo->Entregados());
  EXPECT_FALSE(FalloDelCliente([&] { reclamo->Entregado("250 Ok"); }));
  EXPECT_EQ(QStringList(), Contenido(ruta_, id));
}

}  // namespace
