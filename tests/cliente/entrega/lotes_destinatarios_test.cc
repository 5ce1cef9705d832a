// A recipient list longer than the server takes in one transaction, against
// the real test server: which replies are a limit rather than a refusal,
// the split at the server's or the profile's number, a new connection where
// the server wants one, and a later transaction that fails.
#include <gtest/gtest.h>

#include <QMap>
#include <QRegularExpression>
#include <algorithm>
#include <optional>
#include <string>

#include "cliente/entrega/limite_destinatarios.h"
#include "cliente/entrega/transporte_smtp.h"
#include "cliente/fallo_correo.h"
#include "cliente/mensaje/lector_mensaje.h"
#include "tests/support/flujo_guionado.h"
#include "tests/support/servidor_smtp.h"

namespace {

RespuestaSmtp Respuesta(int codigo, const char* mejorado, const char* texto) {
  RespuestaSmtp r;
  r.Codigo = codigo;
  r.Mejorado = mejorado;
  r.Lineas = {texto};
  return r;
}

TEST(EsLimiteDestinatarios, SoloLoQueHablaDelNumeroDeDestinatarios) {
  struct Caso {
    const char* nombre;
    RespuestaSmtp respuesta;
    bool limite;
  };
  const Caso casos[] = {
      {"452 sin codigo ampliado", Respuesta(452, "", "Too many recipients"), true},
      {"452 4.5.3", Respuesta(452, "4.5.3", "4.5.3 Too many recipients"), true},
      {"552 5.5.3", Respuesta(552, "5.5.3", "5.5.3 Too many recipients"), true},
      {"550 5.5.3", Respuesta(550, "5.5.3", "5.5.3 Recipient limit exceeded"), true},
      {"451 4.5.3", Respuesta(451, "4.5.3", "4.5.3 Too many recipients"), true},
      {"452 4.2.2 buzon lleno", Respuesta(452, "4.2.2", "4.2.2 Mailbox full"), false},
      {"550 5.1.1 usuario desconocido", Respuesta(550, "5.1.1", "5.1.1 User unknown"), false},
      {"554 5.7.1 reenvio denegado", Respuesta(554, "5.7.1", "5.7.1 Relaying denied"), false},
      {"552 sin codigo ampliado", Respuesta(552, "", "Too many recipients"), false},
      {"451 sin codigo ampliado", Respuesta(451, "", "Try again later"), false},
      {"421 cierre", Respuesta(421, "4.3.2", "4.3.2 Shutting down"), false},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EXPECT_EQ(caso.limite, EsLimiteDestinatarios(caso.respuesta));
  }
}

TEST(DestinatariosPorTransaccion, ElMenorDeLosQueHay) {
  struct Caso {
    const char* nombre;
    std::size_t rcptMax;
    int perfil;
    std::size_t esperado;
  };
  const Caso casos[] = {
      {"ninguno", 0, 0, 0},
      {"solo el servidor", 50, 0, 50},
      {"solo el perfil", 0, 30, 30},
      {"el servidor menor", 20, 30, 20},
      {"el perfil menor", 50, 30, 30},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EXPECT_EQ(caso.esperado, DestinatariosPorTransaccion(caso.rcptMax, caso.perfil));
  }
}

ConfiguracionCorreo ConfiguracionPara(const ServidorSmtp& servidor, int porEnvio = 0) {
  Perfil perfil;
  perfil.Poner("transporte", servidor.Url());
  perfil.Poner("remitente", "cartero@example.org");
  perfil.Poner("dominio", "equipo.example.org");
  perfil.Poner("tiempo_espera", "10");
  perfil.Poner("cola", "no");
  if (porEnvio > 0) perfil.Poner("destinatarios_por_envio", QString::number(porEnvio));
  return LeerConfiguracion(perfil);
}

QStringList Lista(int n) {
  QStringList lista;
  for (int i = 0; i < n; ++i) lista << QStringLiteral("p%1@example.org").arg(i, 4, 10, QChar(u'0'));
  return lista;
}

MensajeCompuesto Mensaje(const QStringList& destinatarios, std::vector<QStringList>& avisados) {
  MensajeCompuesto m;
  m.Remitente = "cartero@example.org";
  m.Destinatarios = destinatarios;
  m.Abrir = [](FinLinea fin, bool duplicarPuntos) {
    return std::make_unique<LectorMensaje>(EsqueletoMensaje{"Subject: x\r\n\r\nhola\r\n", {}},
                                           std::vector<CuerpoAdjunto>{}, fin, duplicarPuntos);
  };
  m.AlEntregar = [&avisados](const QStringList& lote) { avisados.push_back(lote); };
  return m;
}

// How many times each recipient got a message.
QMap<QString, int> Veces(const ServidorSmtp& servidor) {
  QMap<QString, int> veces;
  for (const auto& r : servidor.Recibidos()) {
    for (const QString& d : r.Destinatarios) ++veces[d];
  }
  return veces;
}

// The number of RCPT commands pipelined behind each MAIL ("MAIL + RCPT ...").
std::vector<int> RcptDetrasDeMail(const ServidorSmtp& servidor) {
  std::vector<int> cuentas;
  for (const QString& orden : servidor.Ordenes()) {
    if (orden.startsWith("MAIL")) cuentas.push_back(static_cast<int>(orden.count(" RCPT")));
  }
  return cuentas;
}

// The list reaches everybody once, in as many transactions as the server
// needs, whether it says its limit in EHLO, refuses the one too many or
// leaves the number to the profile.
TEST(LotesDestinatarios, UnaListaLargaLlegaATodosUnaVez) {
  struct Caso {
    const char* nombre;
    QStringList opciones;
    int porEnvio;
    int recibidos;  // messages (transactions) the server stored
    int conexiones;
    std::vector<int> lotes;  // sizes told to AlEntregar, in order
  };
  const Caso casos[] = {
      {"452 4.5.3 tras 100", {"--pipelining", "--rcpt-limite", "100"}, 0, 2, 1, {100, 50}},
      {"452 4.5.3 tras 100 sin pipelining", {"--rcpt-limite", "100"}, 0, 2, 1, {100, 50}},
      {"552 5.5.3 tras 40",
       {"--pipelining", "--rcpt-limite", "40", "--rcpt-respuesta", "552 5.5.3 Too many recipients"},
       0,
       4,
       1,
       {40, 40, 40, 30}},
      {"LIMITS RCPTMAX=50 MAILMAX=2",
       {"--pipelining", "--limits", "50", "2"},
       0,
       3,
       2,
       {50, 50, 50}},
      {"el perfil parte donde el servidor no lo dice",
       {"--pipelining", "--rcpt-limite", "60", "--rcpt-respuesta", "550 5.7.1 Nope"},
       60,
       3,
       1,
       {60, 60, 30}},
      {"421 entre dos transacciones",
       {"--pipelining", "--rcpt-limite", "100", "--transacciones-por-conexion", "1"},
       0,
       2,
       2,
       {100, 50}},
      {"sin limite", {"--pipelining"}, 0, 1, 1, {}},
  };
  const QStringList lista = Lista(150);
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    QStringList opciones = caso.opciones;
    if (QString(caso.nombre).endsWith("sin pipelining")) opciones.removeAll("--pipelining");
    ServidorSmtp servidor(ServidorSmtp::Modo::Plano, {}, 0, opciones);
    TransporteSmtp transporte(ConfiguracionPara(servidor, caso.porEnvio));
    std::vector<QStringList> avisados;
    ASSERT_NO_THROW(transporte.Entregar(Mensaje(lista, avisados)));
    transporte.CerrarSesion();

    const QMap<QString, int> veces = Veces(servidor);
    EXPECT_EQ(150, veces.size());
    for (auto it = veces.begin(); it != veces.end(); ++it)
      EXPECT_EQ(1, *it) << it.key().toStdString();
    EXPECT_EQ(caso.recibidos, static_cast<int>(servidor.Recibidos().size()));
    EXPECT_EQ(caso.conexiones, servidor.Conexiones());
    std::vector<int> lotes;
    QStringList todosAvisados;
    for (const QStringList& lote : avisados) {
      lotes.push_back(static_cast<int>(lote.size()));
      todosAvisados += lote;
    }
    EXPECT_EQ(caso.lotes, lotes);
    if (!avisados.empty()) {
      EXPECT_EQ(lista, todosAvisados);
    }
  }
}

// With LIMITS the list is split before the server can refuse: each group of
// pipelined commands carries MAIL, RCPTMAX recipients and DATA, never more.
TEST(LotesDestinatarios, ConLimitsSeParteDesdeElPrincipio) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Plano, {}, 0, {"--pipelining", "--limits", "50", "0"});
  TransporteSmtp transporte(ConfiguracionPara(servidor));
  std::vector<QStringList> avisados;
  ASSERT_NO_THROW(transporte.Entregar(Mensaje(Lista(120), avisados)));
  transporte.CerrarSesion();
  EXPECT_EQ((std::vector<int>{50, 50, 20}), RcptDetrasDeMail(servidor));
  for (const QString& orden : servidor.Ordenes()) {
    if (orden.startsWith("MAIL")) {
      EXPECT_TRUE(orden.endsWith(" DATA")) << orden.toStdString();
    }
  }
}

// A server that stops reading until its replies are read is never sent more
// than a hundred commands ahead of them.
TEST(LotesDestinatarios, ElGrupoDeOrdenesTieneTope) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Plano, {}, 0, {"--pipelining"});
  TransporteSmtp transporte(ConfiguracionPara(servidor));
  std::vector<QStringList> avisados;
  ASSERT_NO_THROW(transporte.Entregar(Mensaje(Lista(450), avisados)));
  transporte.CerrarSesion();
  ASSERT_EQ(1u, servidor.Recibidos().size());
  EXPECT_EQ(450, servidor.Recibidos()[0].Destinatarios.size());
  const std::vector<int> detras = RcptDetrasDeMail(servidor);
  ASSERT_EQ(1u, detras.size());
  EXPECT_LE(detras[0], static_cast<int>(kOrdenesEnVuelo) - 1);
  EXPECT_TRUE(avisados.empty()) << "una sola transacción no se anuncia por partes";
}

// A scripted peer that, each time the client waits for a reply during the
// envelope, counts the commands it has written and not yet had answered.
class ParQueCuentaEnVuelo : public FlujoGuionado {
 public:
  std::size_t Recibir(char* bufer, std::size_t capacidad, Reloj::time_point limite) override {
    if (!enDatos_) {
      const auto ordenes = static_cast<long>(std::count(Recibido.begin(), Recibido.end(), '\n'));
      // The greeting answers no command.
      MaximoEnVuelo = std::max(MaximoEnVuelo, ordenes - (respuestas_ - 1));
    }
    const std::size_t n = FlujoGuionado::Recibir(bufer, capacidad, limite);
    pendiente_.append(bufer, n);
    for (std::size_t fin; (fin = pendiente_.find("\r\n")) != std::string::npos;
         pendiente_.erase(0, fin + 2)) {
      if (fin < 4 || pendiente_[3] != ' ') continue;  // not a reply's last line
      ++respuestas_;
      if (pendiente_.starts_with("354")) enDatos_ = true;
    }
    return n;
  }

  long MaximoEnVuelo = 0;

 private:
  std::string pendiente_;
  long respuestas_ = 0;
  bool enDatos_ = false;
};

// A server that answers one reply at a time and reads no more until each is
// read: the client never has more than kOrdenesEnVuelo commands unanswered,
// and does keep the group near that size rather than wait for each reply.
TEST(LotesDestinatarios, NuncaHayMasDeCienOrdenesSinRespuesta) {
  auto flujo = std::make_unique<ParQueCuentaEnVuelo>();
  ParQueCuentaEnVuelo& par = *flujo;
  const QStringList lista = Lista(450);
  par.Envia("220 guion\r\n").Envia("250-guion\r\n250 PIPELINING\r\n").Envia("250 OK\r\n");
  for (qsizetype i = 0; i < lista.size(); ++i) par.Envia("250 OK\r\n");
  par.Envia("354 adelante\r\n").Envia("250 2.0.0 guardado\r\n").Envia("221 adios\r\n");
  TransporteSmtp transporte(ConfiguracionGuionada(), std::move(flujo));
  std::vector<QStringList> avisados;
  ASSERT_NO_THROW(transporte.Entregar(Mensaje(lista, avisados)));
  transporte.CerrarSesion();
  EXPECT_TRUE(par.Agotado());
  EXPECT_EQ(lista.size(), QString::fromStdString(par.Recibido).count("RCPT TO:<"));
  EXPECT_LE(par.MaximoEnVuelo, static_cast<long>(kOrdenesEnVuelo));
  EXPECT_GE(par.MaximoEnVuelo, static_cast<long>(kOrdenesEnVuelo - kRecargaOrdenes));
}

// A later transaction that fails stops the delivery with that failure; those
// of the earlier ones were told, the others got nothing.
TEST(LotesDestinatarios, UnaTransaccionPosteriorQueFallaDejaALosPendientes) {
  struct Caso {
    const char* nombre;
    QStringList opciones;
    ClaseFallo clase;
    QString descripcion;  // %1: the server
  };
  const Caso casos[] = {
      {"temporal",
       {"--rcpt-limite", "100", "--fallar-transaccion", "2"},
       ClaseFallo::Temporal,
       "El servidor %1 rechazó al remitente <cartero@example.org>: 451 4.3.0 Try again later"},
      {"permanente",
       {"--rcpt-limite", "100", "--fallar-transaccion", "2", "--fallo", "554 5.7.1 Go away"},
       ClaseFallo::Permanente,
       "El servidor %1 rechazó al remitente <cartero@example.org>: 554 5.7.1 Go away"},
  };
  const QStringList lista = Lista(150);
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    ServidorSmtp servidor(ServidorSmtp::Modo::Plano, {}, 0, caso.opciones);
    TransporteSmtp transporte(ConfiguracionPara(servidor));
    std::vector<QStringList> avisados;
    std::optional<FalloCorreo> fallo;
    try {
      transporte.Entregar(Mensaje(lista, avisados));
    } catch (const FalloCorreo& f) {
      fallo = f;
    }
    ASSERT_TRUE(fallo);
    EXPECT_EQ(caso.clase, fallo->Clase());
    EXPECT_EQ(caso.descripcion.arg(servidor.Url()), fallo->Descripcion());
    ASSERT_EQ(1u, avisados.size());
    EXPECT_EQ(lista.first(100), avisados[0]);
    ASSERT_EQ(1u, servidor.Recibidos().size());
    EXPECT_EQ(lista.first(100), servidor.Recibidos()[0].Destinatarios);
  }
}

// A recipient refused for its own sake keeps the old rule: nothing is sent,
// even when the server took others before it, and the refusal names it.
TEST(LotesDestinatarios, UnRechazoQueNoEsDeLimiteNoEnviaNada) {
  ServidorSmtp servidor(ServidorSmtp::Modo::Plano, {}, 0, {"--pipelining"});
  TransporteSmtp transporte(ConfiguracionPara(servidor));
  std::vector<QStringList> avisados;
  QStringList lista = Lista(3);
  lista.insert(1, "lleno@example.org");
  std::optional<FalloCorreo> fallo;
  try {
    transporte.Entregar(Mensaje(lista, avisados));
  } catch (const FalloCorreo& f) {
    fallo = f;
  }
  ASSERT_TRUE(fallo);
  EXPECT_EQ(CausaFallo::DestinatarioRechazado, fallo->Causa());
  EXPECT_TRUE(fallo->Descripcion().contains("<lleno@example.org>"))
      << fallo->Descripcion().toStdString();
  EXPECT_TRUE(servidor.Recibidos().empty());
  EXPECT_TRUE(avisados.empty());
}

}  // namespace
