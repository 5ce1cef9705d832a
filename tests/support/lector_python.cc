#include "tests/support/lector_python.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace {

std::vector<Buzon> Buzones(const QJsonValue& valor) {
  std::vector<Buzon> buzones;
  for (const QJsonValue& par : valor.toArray()) {
    buzones.push_back({par.toArray().at(0).toString(), par.toArray().at(1).toString()});
  }
  return buzones;
}

}  // namespace

LecturaPython LeerConPython(const QByteArray& bytes) {
  LecturaPython lectura;
  QProcess python;
  python.start("/usr/bin/python3", {CARTERO_LECTOR_PYTHON});
  if (!python.waitForStarted(60000)) {
    ADD_FAILURE() << "no se puede ejecutar /usr/bin/python3";
    return lectura;
  }
  python.write(bytes);
  python.closeWriteChannel();
  if (!python.waitForFinished(60000)) {
    python.kill();
    python.waitForFinished();
    ADD_FAILURE() << "el lector de Python no ha terminado";
    return lectura;
  }
  const QJsonObject respuesta = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
  if (respuesta.isEmpty()) {
    ADD_FAILURE() << "el lector de Python no ha respondido: "
                  << python.readAllStandardError().toStdString();
    return lectura;
  }
  lectura.Error = respuesta["error"].toString();
  for (const QJsonValue& defecto : respuesta["defectos"].toArray()) {
    lectura.Defectos.append(defecto.toString());
  }
  lectura.Asunto = respuesta["asunto"].toString();
  lectura.De = Buzones(respuesta["de"]);
  lectura.Para = Buzones(respuesta["para"]);
  lectura.Copia = Buzones(respuesta["copia"]);
  lectura.Nota = respuesta["nota"].toString();
  for (const QJsonValue& valor : respuesta["adjuntos"].toArray()) {
    const QJsonObject adjunto = valor.toObject();
    lectura.Adjuntos.push_back({adjunto["nombre"].toString(), adjunto["tipo"].toString(),
                                adjunto["juego"].toString(),
                                QByteArray::fromBase64(adjunto["datos"].toString().toLatin1())});
  }
  return lectura;
}
