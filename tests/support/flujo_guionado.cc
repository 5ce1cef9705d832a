#include "tests/support/flujo_guionado.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

FlujoGuionado& FlujoGuionado::Envia(std::string bytes, int segundos) {
  pasos_.push_back({Paso::Tipo::Bytes, std::move(bytes), std::chrono::seconds(segundos), {}});
  return *this;
}

FlujoGuionado& FlujoGuionado::Corta(int error) {
  pasos_.push_back({Paso::Tipo::Corte, {}, {}, {FalloRed::Tipo::Cortada, 0, error, {}}});
  return *this;
}

FlujoGuionado& FlujoGuionado::FallaTls(FalloRed fallo) {
  pasos_.push_back({Paso::Tipo::FalloTls, {}, {}, std::move(fallo)});
  return *this;
}

QString FlujoGuionado::Conectar(const QString& /*servidor*/, int puerto, int /*segundos*/) {
  Cerrar();
  abierta_ = true;
  ++Conexiones;
  return QStringLiteral("127.0.0.1:%1").arg(puerto);
}

void FlujoGuionado::IniciarTls(const QString& /*servidor*/, const QByteArray& /*ca*/,
                               Reloj::time_point /*limite*/) {
  if (!pasos_.empty() && pasos_.front().Que == Paso::Tipo::FalloTls) {
    const FalloRed fallo = pasos_.front().Fallo;
    pasos_.pop_front();
    throw fallo;
  }
  tls_ = true;
  certificado_.Version = QStringLiteral("TLSv1.3");
  certificado_.Sujeto = QStringLiteral("CN=127.0.0.1");
}

std::size_t FlujoGuionado::Escribir(std::string_view datos, Reloj::time_point limite) {
  if (!abierta_) throw FalloRed{FalloRed::Tipo::Cortada, 0, EBADF, {}};
  ++Escrituras;
  ahora_ += DuracionEscritura;
  if (ahora_ > limite) {
    ahora_ = limite;
    throw FalloRed{FalloRed::Tipo::Tiempo, 0, 0, {}};
  }
  const std::size_t n =
      MaximoPorEscritura == 0 ? datos.size() : std::min(datos.size(), MaximoPorEscritura);
  Recibido.append(datos.substr(0, n));
  return n;
}

std::size_t FlujoGuionado::Recibir(char* bufer, std::size_t capacidad, Reloj::time_point limite) {
  if (!abierta_) throw FalloRed{FalloRed::Tipo::Cortada, 0, EBADF, {}};
  if (pasos_.empty() || pasos_.front().Que == Paso::Tipo::FalloTls) {
    throw FalloRed{FalloRed::Tipo::Cortada, 0, 0, {}};
  }
  Paso& paso = pasos_.front();
  if (paso.Que == Paso::Tipo::Corte) {
    const FalloRed fallo = paso.Fallo;
    pasos_.pop_front();
    throw fallo;
  }
  if (ahora_ + paso.Espera > limite) {
    // The client gives up first; what is left of the wait stays for the
    // next read.
    if (limite > ahora_) {
      paso.Espera -= std::chrono::duration_cast<std::chrono::milliseconds>(limite - ahora_);
      ahora_ = limite;
    }
    throw FalloRed{FalloRed::Tipo::Tiempo, 0, 0, {}};
  }
  ahora_ += paso.Espera;
  paso.Espera = std::chrono::milliseconds(0);
  const std::size_t n = std::min(capacidad, paso.Bytes.size());
  std::memcpy(bufer, paso.Bytes.data(), n);
  paso.Bytes.erase(0, n);
  if (paso.Bytes.empty()) pasos_.pop_front();
  return n;
}

void FlujoGuionado::Cerrar() {
  abierta_ = false;
  tls_ = false;
}

ConfiguracionCorreo ConfiguracionGuionada(int segundos) {
  Perfil perfil;
  perfil.Poner("transporte", "smtp://127.0.0.1:25");
  perfil.Poner("remitente", "cartero@example.org");
  perfil.Poner("tiempo_espera", QString::number(segundos));
  perfil.Poner("cola", "no");
  perfil.Poner("dominio", "equipo.example.org");
  return LeerConfiguracion(perfil);
}
