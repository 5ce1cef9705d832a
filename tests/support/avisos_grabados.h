/*
 * Stores notices in vectors, in call order, so that tests can inspect them after a run; nothing is
 * cleared here between runs.
 */
#pragma once

#include <QString>
#include <vector>

#include "common/avisos.h"

// Remembers every box and pointer change instead of showing them.
class AvisosGrabados : public Avisos {
 public:
  struct Caja {
    QString Texto;
    QString Titulo;
    Avisos::Icono Icono;
  };

  void Mostrar(const QString& texto, const QString& titulo, Icono icono) override {
    Cajas.push_back({texto, titulo.isEmpty() ? kTituloAplicacion : titulo, icono});
  }
  void PonerPuntero(Puntero puntero) override { Punteros.push_back(puntero); }
  void Detallar(const QString& descripcion) override {
    // The current box count places the detail among the boxes: 0 means it came before the first
    // one.
    Detalles.push_back({Cajas.size(), descripcion});
  }

  struct Detalle {
    std::size_t CajasAntes;  // boxes shown before it
    QString Texto;
  };

  std::vector<Caja> Cajas;
  std::vector<Detalle> Detalles;
  std::vector<Puntero> Punteros;
};
