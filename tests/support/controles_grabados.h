#pragma once

#include <QString>
#include <QStringList>
#include <map>
#include <set>

#include "common/error.h"
#include "mail/vbmail.h"

// A recording host for the two mail controls. Every access is appended to
// `Registro` as one line ("mess W 19 -1", "sess R 5", "mess RecipIndex 0"...),
// and the controls behave just enough like the real ones for the mailer's
// routines: attachments and recipients are counted, deletes lower the count.
// `Fallos` makes the access named by a registry line fail with that error.
class ControlesGrabados : public VbMail {
 public:
  QStringList Registro;
  std::map<QString, ErrorEjecucion> Fallos;
  int32_t IdentificadorSesion = 7777;
  int Adjuntos = 0;
  int Destinatarios = 0;

  ControlSesion& MAPISess() override { return sesion_; }
  ControlMensajes& MAPIMess() override { return mensajes_; }

  // The registry line for a value, as the controls write it.
  static QString Texto(const ValorDespacho& valor);

 private:
  void Anotar(const QString& linea);

  class Sesion : public ControlSesion {
   public:
    explicit Sesion(ControlesGrabados& c) : c_(c) {}
    ValorDespacho Leer(int id) override;
    void Escribir(int id, const ValorDespacho& valor) override;

   private:
    ControlesGrabados& c_;
  };
  class Mensajes : public ControlMensajes {
   public:
    explicit Mensajes(ControlesGrabados& c) : c_(c) {}
    ValorDespacho Leer(int id) override;
    void Escribir(int id, const ValorDespacho& valor) override;
    int RecipCount() override;
    void RecipIndex(int16_t indice) override;
    void RecipDisplayName(const QString& nombre) override;
    void RecipType(int16_t tipo) override;
    void Action(int16_t accion) override;

   private:
    ControlesGrabados& c_;
    int indice_ = 0;
  };

  Sesion sesion_{*this};
  Mensajes mensajes_{*this};
};
