#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

#include "cliente/mensaje/buzon.h"

// A composed message as Python's email package reads it in strict mode
// (tests/support/lector_python.py run by /usr/bin/python3): a second reader,
// written apart from GMime, for checking that a message means the same to
// every program that opens it.
struct AdjuntoPython {
  QString Nombre;
  QString Tipo;   // "text/plain"
  QString Juego;  // the charset parameter, empty when there is none
  QByteArray Datos;
};

struct LecturaPython {
  QString Error;         // the exception of the strict parser, empty when none
  QStringList Defectos;  // of the message, its parts and its headers
  QString Asunto;
  std::vector<Buzon> De, Para, Copia;
  QString Nota;
  std::vector<AdjuntoPython> Adjuntos;
};

// Runs the reader on `bytes`. Fails the current test when Python cannot be
// run or prints no answer within a minute.
LecturaPython LeerConPython(const QByteArray& bytes);
// The same for each of `mensajes`, in order, with one run of Python.
std::vector<LecturaPython> LeerConPython(const std::vector<QByteArray>& mensajes);
