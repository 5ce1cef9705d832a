#include "listcleaner/pase_remocion.h"

#include <QByteArrayView>
#include <QStringList>
#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/texto.h"
#include "listcleaner/claves_solicitud.h"

const QString kTextoTerminado = QStringLiteral("Termineee!!!");
const QString kTituloFallo = QStringLiteral("Oops!! Que paso??? ");
const QString kPrefijoConservadas = QStringLiteral("Nuevo_");
const QString kPrefijoRemovidas = QStringLiteral("Removido_");
const QString kAvisoCodificaciones = QStringLiteral(
    "«%1» está en UTF-8 y «%2» en Windows-1252: se compararon por su texto, cada "
    "uno en su codificación");
const QString kAvisoSinEquivalenteUna =
    QStringLiteral("1 solicitud no tiene equivalente en %1 y no quita ninguna dirección");
const QString kAvisoSinEquivalente =
    QStringLiteral("%1 solicitudes no tienen equivalente en %2 y no quitan ninguna dirección");

QString NombreCodificacion(Codificacion codificacion) {
  return codificacion == Codificacion::Utf8 ? QStringLiteral("UTF-8")
                                            : QStringLiteral("Windows-1252");
}

QString TextoMuestra(const ProgresoPase& progreso) {
  return QStringLiteral("%1 de %2").arg(progreso.Procesados).arg(progreso.Total);
}

QString TextoMensaje(const ProgresoPase& progreso) {
  if (!progreso.Mensaje) return {};
  return progreso.DireccionesUtf8 ? QString::fromUtf8(*progreso.Mensaje)
                                  : DecodificarAnsi(*progreso.Mensaje);
}

namespace {

// Fields read at a time: few enough that the clock is looked at often, many
// enough that looking costs nothing.
constexpr qsizetype kLote = 1024;

// How many lookups ahead a mark of the set, its slot and then the key the
// slot points to are fetched: each fetch of a lookup needs the one before it
// to have arrived.
constexpr std::size_t kDistanciaMarca = 32;
constexpr std::size_t kDistanciaRanura = 16;
constexpr std::size_t kDistanciaClave = 8;

struct PaseCancelado {};

// Hands the progress to the caller once kIntervaloCeder has passed since the
// last time. The labels are refreshed on a timer, not per address, so that a
// million-address pass spends its time on the addresses while "Cancelar"
// still answers within a tenth of a second.
class Cedente {
 public:
  explicit Cedente(EntornoPase& entorno) : entorno_(entorno), ultimo_(entorno.Reloj()) {}

  void CederSiHaPasadoElIntervalo(const ProgresoPase& progreso) {
    if (entorno_.Reloj() - ultimo_ >= kIntervaloCeder) Ceder(progreso);
  }
  // The final state, unless the last call already handed it out.
  void Final(const ProgresoPase& progreso) {
    if (progreso.Etapa != etapa_ || progreso.Procesados != procesados_) Ceder(progreso);
  }

 private:
  void Ceder(const ProgresoPase& progreso) {
    if (entorno_.Ceder && !entorno_.Ceder(progreso)) throw PaseCancelado{};
    ultimo_ = entorno_.Reloj();
    etapa_ = progreso.Etapa;
    procesados_ = progreso.Procesados;
  }

  EntornoPase& entorno_;
  std::chrono::steady_clock::time_point ultimo_;
  ProgresoPase::Fase etapa_ = ProgresoPase::Fase::Contando;
  std::int64_t procesados_ = -1;
};

class Pase {
 public:
  Pase(EntornoPase& entorno, ManejadorPropio& sentencia, std::vector<int>& propios,
       ResultadoPase& resultado)
      : entorno_(entorno),
        archivos_(entorno.Archivos),
        sentencia_(sentencia),
        propios_(propios),
        resultado_(resultado),
        cedente_(entorno) {}

  void Ejecutar(const QString& nombreSolicitudes, const QString& nombreDirecciones) {
    const QString solicitudes = Recortar(nombreSolicitudes);
    const QString direcciones = Recortar(nombreDirecciones);
    const QString conservadas = kPrefijoConservadas + direcciones;
    const QString removidas = kPrefijoRemovidas + direcciones;

    const bool conMarca = ContarDirecciones(direcciones);
    RechazarSolicitudesComoSalida(solicitudes, {conservadas, removidas});

    // Both outputs wait aside until the whole address file has been read.
    const int leidas = AbrirDirecciones(direcciones);
    const int nuevas = Abrir(conservadas, ArchivosSecuenciales::Modo::Escritura);
    const int quitadas = Abrir(removidas, ArchivosSecuenciales::Modo::Anexar);
    if (conMarca) archivos_.Escribir(nuevas, kMarcaOrdenUtf8);

    bool cargadas = false;
    while (Leer(leidas, campos_)) {
      // At the first address, so that a missing request file fails where the
      // per-address scan would first open it.
      if (!cargadas) {
        CargarSolicitudes(solicitudes, direcciones);
        cargadas = true;
      }
      progreso_.Etapa = ProgresoPase::Fase::Separando;
      PlegarLote();
      SepararLote();
      archivos_.EscribirLineas(nuevas, conservar_);
      archivos_.EscribirLineas(quitadas, quitar_);
      cedente_.CederSiHaPasadoElIntervalo(progreso_);
    }
    progreso_.Etapa = ProgresoPase::Fase::Separando;
    cedente_.Final(progreso_);

    // Handed over before the box, so that "Termineee!!!" is shown only once
    // every address is on disk, and a failure to get them there is told
    // instead.
    // A failure after the new kept-address file took its place cannot take
    // it back; the operator is told that it is new, not that it is as it was.
    const QString conservadasAntes = archivos_.Identidad(conservadas);
    try {
      archivos_.Confirmar({quitadas, nuevas});
    } catch (const ErrorEjecucion&) {
      resultado_.ConservadasEnSuSitio = archivos_.Identidad(conservadas) != conservadasAntes;
      throw;
    }
    resultado_.Conservadas = conservadasPase_;
    resultado_.Removidas = removidasPase_;
    propios_.clear();
    archivos_.CerrarTodos();
    entorno_.Operador.Mostrar(kTextoTerminado);
  }

 private:
  // Counts the fields of the address file for the progress label and learns
  // its encoding on the way; true when it starts with a byte-order mark.
  bool ContarDirecciones(const QString& direcciones) {
    const int contadas = AbrirDirecciones(direcciones);
    for (qint64 parte = Contar(contadas); parte > 0; parte = Contar(contadas)) {
      progreso_.Total += parte;
      cedente_.CederSiHaPasadoElIntervalo(progreso_);
    }
    progreso_.DireccionesUtf8 = archivos_.EsUtf8(contadas);
    direccionesAscii_ = archivos_.EsAscii(contadas);
    const bool conMarca = archivos_.TieneMarcaUtf8(contadas);
    Cerrar(contadas);
    return conMarca;
  }

  // The request file is read only once the outputs are open; emptying it
  // as the kept-address file, or growing it as the removed one, would lose
  // the operator's requests.
  void RechazarSolicitudesComoSalida(const QString& solicitudes,
                                     std::initializer_list<QString> salidas) {
    for (const QString& salida : salidas) {
      if (archivos_.MismoArchivo(salida, solicitudes)) {
        throw ErrorEjecucion(kErrorAccesoRuta,
                             QStringLiteral("El archivo de solicitudes «%1» es también el de "
                                            "salida «%2»")
                                 .arg(solicitudes, salida));
      }
    }
  }

  // The keys of the batch's addresses, back to back, and their hashes, all
  // before any lookup, so that the lookups can fetch ahead.
  void PlegarLote() {
    qsizetype bytes = 0;
    for (const QByteArrayView& direccion : campos_) bytes += direccion.size();
    const auto espacio = static_cast<std::size_t>(PlegadoClave::MaximoClave(bytes));
    if (plegadas_.size() < espacio) plegadas_.resize(espacio);
    finesClaves_.clear();
    hashes_.clear();
    std::size_t escritos = 0;
    for (const QByteArrayView& direccion : campos_) {
      escritos += static_cast<std::size_t>(plegado_.Clave(direccion, plegadas_.data() + escritos));
      finesClaves_.push_back(escritos);
    }
    for (std::size_t i = 0; i < campos_.size(); ++i) {
      hashes_.push_back(ConjuntoClaves::Hash(ClaveDe(i)));
    }
  }

  // Sends each address of the batch to conservar_ or quitar_, in order, and
  // brings the progress up to the batch's end. Each slot and key of the set
  // is fetched from memory a few lookups ahead of its own, so that the
  // fetches overlap and what they bring is still at hand.
  void SepararLote() {
    const QByteArrayView* mostrada = nullptr;
    conservar_.clear();
    quitar_.clear();
    const std::size_t cuantas = campos_.size();
    for (std::size_t i = 0; i < std::min(cuantas, kDistanciaMarca); ++i) {
      claves_.Anticipar(hashes_[i]);
    }
    for (std::size_t i = 0; i < std::min(cuantas, kDistanciaRanura); ++i) {
      claves_.AnticiparRanura(hashes_[i]);
    }
    for (std::size_t i = 0; i < std::min(cuantas, kDistanciaClave); ++i) {
      claves_.AnticiparClave(hashes_[i]);
    }
    for (std::size_t i = 0; i < cuantas; ++i) {
      if (i + kDistanciaMarca < cuantas) claves_.Anticipar(hashes_[i + kDistanciaMarca]);
      if (i + kDistanciaRanura < cuantas) claves_.AnticiparRanura(hashes_[i + kDistanciaRanura]);
      if (i + kDistanciaClave < cuantas) claves_.AnticiparClave(hashes_[i + kDistanciaClave]);
      const QByteArrayView& direccion = campos_[i];
      const std::string_view clave = ClaveDe(i);
      ++progreso_.Procesados;
      progreso_.Removidos = removidasPase_;
      if (hayRegistros_ &&
          (!primeraComparable_ || hashes_[i] != hashPrimera_ || clave != primera_)) {
        mostrada = &direccion;
      }
      if (claves_.Contiene(clave, hashes_[i])) {
        quitar_.push_back(direccion);
        ++removidasPase_;
      } else {
        conservar_.push_back(direccion);
        ++conservadasPase_;
      }
      ++resultado_.Leidas;
    }
    if (mostrada != nullptr) progreso_.Mensaje = mostrada->toByteArray();
  }

  // Output files are opened to be handed over at the end; the pass keeps
  // the numbers of what it opened, so that a failure can close them.
  int Abrir(const QString& ruta, ArchivosSecuenciales::Modo modo) {
    const int numero = archivos_.AbrirLibre(ruta, modo, ArchivosSecuenciales::Entrega::AlConfirmar);
    propios_.push_back(numero);
    return numero;
  }

  int AbrirDirecciones(const QString& direcciones) {
    const int numero = Abrir(direcciones, ArchivosSecuenciales::Modo::Lectura);
    archivos_.LimitarCampos(numero, entorno_.Limites.Direccion, QStringLiteral("la dirección"));
    return numero;
  }

  void Cerrar(int numero) {
    archivos_.Cerrar(numero);
    propios_.erase(std::find(propios_.begin(), propios_.end(), numero));
  }

  // Reads the next batch of fields into `campos`; false at the end of the
  // file. The views stay valid until the next read of that file.
  bool Leer(int numero, std::vector<QByteArrayView>& campos) {
    campos.clear();
    sentencia_([&] { archivos_.LeerCampos(numero, campos, kLote); });
    return !campos.empty();
  }

  qint64 Contar(int numero) {
    qint64 parte = 0;
    sentencia_([&] { parte = archivos_.ContarCampos(numero); });
    return parte;
  }

  void CargarSolicitudes(const QString& solicitudes, const QString& direcciones) {
    progreso_.Etapa = ProgresoPase::Fase::Cargando;
    const int numero = Abrir(solicitudes, ArchivosSecuenciales::Modo::Lectura);
    // No field may pass a record's limit; the record is measured as it goes.
    const qsizetype maximoRegistro = entorno_.Limites.Registro;
    archivos_.LimitarCampos(numero, maximoRegistro, QStringLiteral("el registro"));
    qsizetype registro = 0;
    // How letters other than ASCII fold depends on whether all of the file
    // is UTF-8, which is known only at its end: until then those addresses
    // are kept as read. ASCII ones, most of any list, fold the same either
    // way and go into the set at once.
    std::string otras;
    std::vector<std::size_t> finesOtras;
    std::string primera;
    std::vector<QByteArrayView> campos;
    std::int64_t indice = 0;
    std::vector<char> clave;
    while (Leer(numero, campos)) {
      for (const QByteArrayView& campo : campos) {
        registro = (indice % kCamposPorSolicitud == 0 ? 0 : registro + 1) + campo.size();
        if (registro > maximoRegistro) {
          const qint64 linea = archivos_.LineaDe(numero, campo);
          throw ErrorDesbordamiento(
              QStringLiteral("el registro %1 pasa de %2")
                  .arg(linea == 0
                           ? QStringLiteral("de «%1»").arg(solicitudes)
                           : QStringLiteral("de la línea %1 de «%2»").arg(linea).arg(solicitudes),
                       TextoTamano(maximoRegistro)));
        }
        if (indice % kCamposPorSolicitud == kCampoDireccion - 1) {
          if (indice == kCampoDireccion - 1) primera.assign(campo.data(), campo.size());
          if (EsAscii(campo)) {
            const auto necesario =
                static_cast<std::size_t>(PlegadoClave::MaximoClave(campo.size()));
            if (clave.size() < necesario) clave.resize(necesario);
            claves_.Agregar(std::string_view(
                clave.data(), static_cast<std::size_t>(plegado_.Clave(campo, clave.data()))));
          } else {
            otras.append(campo.data(), static_cast<std::size_t>(campo.size()));
            finesOtras.push_back(otras.size());
          }
        }
        ++indice;
      }
      cedente_.CederSiHaPasadoElIntervalo(progreso_);
    }
    const Codificacion deSolicitudes =
        archivos_.EsUtf8(numero) ? Codificacion::Utf8 : Codificacion::Windows1252;
    const bool solicitudesAscii = archivos_.EsAscii(numero);
    Cerrar(numero);
    // Addresses are many and requests few: the addresses keep their bytes
    // and their own folding, and a request written in the other encoding is
    // brought to theirs, once, as it goes into the set.
    const Codificacion deDirecciones =
        progreso_.DireccionesUtf8 ? Codificacion::Utf8 : Codificacion::Windows1252;
    plegado_ = PlegadoClave(deDirecciones);
    std::int64_t sinEquivalente = 0;
    std::size_t desde = 0;
    std::string otra;
    for (const std::size_t hasta : finesOtras) {
      if (plegado_.ClaveDesde(QByteArrayView(otras.data() + desde, hasta - desde), deSolicitudes,
                              otra)) {
        claves_.Agregar(otra);
      } else {
        ++sinEquivalente;
      }
      desde = hasta;
    }
    primeraComparable_ = plegado_.ClaveDesde(primera, deSolicitudes, primera_);
    progreso_.Aviso = TextoAviso(deSolicitudes, solicitudesAscii, solicitudes, deDirecciones,
                                 direcciones, sinEquivalente);
    resultado_.Aviso = progreso_.Aviso;
    resultado_.SinEquivalente = sinEquivalente;
    // Records are read 19 fields at a time, and a read past the end leaves
    // the fields it did not reach as they were: empty at the start of the
    // pass, the previous record's otherwise (a key already in the set). So a
    // request file of one to three fields asks for the empty address.
    if (indice > 0 && indice < kCampoDireccion) {
      primeraComparable_ = true;
      primera_.clear();
      claves_.Agregar(primera_);
    }
    hayRegistros_ = indice > 0;
    hashPrimera_ = ConjuntoClaves::Hash(primera_);
  }

  // The note on the two files' encodings, when they differ and the UTF-8
  // one has letters beyond ASCII (an ASCII file reads the same either way),
  // and on the requests that no address can match for want of their letters.
  QString TextoAviso(Codificacion deSolicitudes, bool solicitudesAscii, const QString& solicitudes,
                     Codificacion deDirecciones, const QString& direcciones,
                     std::int64_t sinEquivalente) const {
    QStringList partes;
    if (deSolicitudes != deDirecciones) {
      const bool solicitudesUtf8 = deSolicitudes == Codificacion::Utf8;
      const bool utf8Ascii = solicitudesUtf8 ? solicitudesAscii : direccionesAscii_;
      if (!utf8Ascii) {
        partes << kAvisoCodificaciones.arg(solicitudesUtf8 ? solicitudes : direcciones,
                                           solicitudesUtf8 ? direcciones : solicitudes);
      }
    }
    const QString nombre = NombreCodificacion(deDirecciones);
    if (sinEquivalente == 1) partes << kAvisoSinEquivalenteUna.arg(nombre);
    if (sinEquivalente > 1) partes << kAvisoSinEquivalente.arg(sinEquivalente).arg(nombre);
    return partes.join(QStringLiteral("; "));
  }

  // The key of the batch's address `i`.
  std::string_view ClaveDe(std::size_t i) const {
    const std::size_t desde = i == 0 ? 0 : finesClaves_[i - 1];
    return std::string_view(plegadas_).substr(desde, finesClaves_[i] - desde);
  }

  EntornoPase& entorno_;
  ArchivosSecuenciales& archivos_;
  ManejadorPropio& sentencia_;
  std::vector<int>& propios_;
  ResultadoPase& resultado_;
  Cedente cedente_;
  ProgresoPase progreso_;
  std::vector<QByteArrayView> campos_;
  std::string plegadas_;  // keys of the batch, back to back
  std::vector<std::size_t> finesClaves_;
  std::vector<std::uint64_t> hashes_;
  std::vector<QByteArrayView> conservar_;  // the batch's addresses for each output, in order
  std::vector<QByteArrayView> quitar_;
  // ASCII folds the same in both encodings; the one that the rest needs is
  // known once the request file has been read.
  PlegadoClave plegado_{Codificacion::Utf8};
  ConjuntoClaves claves_;
  bool hayRegistros_ = false;
  // The first record's key exists in the address file's encoding.
  bool primeraComparable_ = true;
  std::int64_t conservadasPase_ = 0;
  std::int64_t removidasPase_ = 0;
  bool direccionesAscii_ = true;
  std::string primera_;  // key compared against the first record
  std::uint64_t hashPrimera_ = 0;
};

}  // namespace

ResultadoPase EjecutarPase(const QString& nombreSolicitudes, const QString& nombreDirecciones,
                           EntornoPase& entorno) {
  ResultadoPase resultado;
  std::vector<int> propios;
  ManejadorPropio manejador([&](const ErrorEjecucion& error) {
    if (error.Numero() == kErrorEntradaPasadaFinal) return ManejadorPropio::Decision::Reanudar;
    resultado.NumeroError = error.Numero();
    resultado.DescripcionError = error.Descripcion();
    // Closed before the box: the outputs' temporaries go, the old files stay
    // as they were, and a pass started after the box finds nothing open.
    for (const int numero : propios) {
      try {
        entorno.Archivos.Cerrar(numero);
      } catch (const ErrorEjecucion&) {
      }
    }
    propios.clear();
    entorno.Operador.Mostrar(QString::number(error.Numero()), kTituloFallo, Avisos::Icono::Critico);
    return ManejadorPropio::Decision::Salir;
  });
  try {
    const bool completo = manejador.Ejecutar([&](ManejadorPropio& sentencia) {
      Pase(entorno, sentencia, propios, resultado).Ejecutar(nombreSolicitudes, nombreDirecciones);
    });
    resultado.Estado = completo ? ResultadoPase::Final::Completado : ResultadoPase::Final::Fallido;
  } catch (const PaseCancelado&) {
    resultado.Estado = ResultadoPase::Final::Cancelado;
  }
  return resultado;
}
