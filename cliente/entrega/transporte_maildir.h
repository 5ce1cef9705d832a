#pragma once

#include <QString>

#include "cliente/entrega/transporte.h"
#include "common/reloj.h"
#include "common/sistema_archivos.h"

// Delivers into a Maildir outbox: each message is written to tmp/ under a
// unique name, flushed to disk, and only then renamed into new/, so new/ never
// holds a half-written message. Line ends are LF, as local mail on Linux has
// them (mbox, Maildir and a sendmail program's input); only the SMTP wire
// wants CRLF.
class TransporteMaildir : public Transporte {
 public:
  // Every step of a delivery goes through `sistema`; file names and the age
  // of leftovers in tmp/ come from `reloj`.
  explicit TransporteMaildir(QString ruta, SistemaArchivos& sistema = SistemaArchivosReal(),
                             const Reloj& reloj = RelojSistema())
      : ruta_(std::move(ruta)), sistema_(&sistema), reloj_(&reloj) {}

  // Creates the directory with tmp/, new/ and cur/ when missing (mode 0700)
  // and checks that tmp/ can be written. Throws CausaFallo::Buzon.
  void IniciarSesion() override;
  // Throws CausaFallo::Buzon, or what the message's writer throws; removes
  // its file from tmp/ on any failure, and when SIGTERM, SIGINT or SIGHUP
  // stops the process in the middle (BorradoAlInterrumpir). First removes
  // the files that tmp/ has held untouched for 36 hours.
  void Entregar(const MensajeCompuesto& mensaje) override;
  // The path of the last message delivered into new/.
  QString Constancia() const override { return constancia_; }

 private:
  QString ruta_;
  SistemaArchivos* sistema_;
  const Reloj* reloj_;
  QString constancia_;
  unsigned contador_ = 0;
};

// The check of `cartero --comprobar` (ComprobarTransporte): whether the
// outbox `ruta` is there or can be created, and can be written, with the
// free space; one line, "buzón: ..." or "buzón: FALLO: ..." before throwing
// CausaFallo::Buzon. Creates nothing.
void ComprobarMaildir(const QString& ruta, const LineaComprobacion& linea);
