/*
 * Hands messages to a Python process and turns the JSON it prints into LecturaPython values. Both
 * overloads of LeerConPython go through Correr, which owns the process from start to exit, and
 * then through Lectura, which maps one JSON object to one struct. A single message travels as raw
 * bytes on standard input, a batch as a JSON array. Failures are recorded in the running gtest
 * test and an empty result is returned, so callers go on without an exception.
 */
#include "tests/support/lector_python.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace {

// Each element is a [name, address] pair. A missing or non-array value gives no mailboxes, because
// toArray() then returns an empty array.
std::vector<Buzon> Buzones(const QJsonValue& valor) {
  std::vector<Buzon> buzones;
  for (const QJsonValue& par : valor.toArray()) {
    buzones.push_back({par.toArray().at(0).toString(), par.toArray().at(1).toString()});
  }
  return buzones;
}

// Runs the reader with `argumentos` on `entrada` and gives its answer, or an
// empty document after failing the current test.
QJsonDocument Correr(const QStringList& argumentos, const QByteArray& entrada) {
  QProcess python;
  python.start("/usr/bin/python3", QStringList{CARTERO_LECTOR_PYTHON} + argumentos);
  if (!python.waitForStarted(60000)) {
    ADD_FAILURE() << "no se puede ejecutar /usr/bin/python3";
    return {};
  }
  python.write(entrada);
  // The reader sees the end of its input only once this channel closes; Qt closes it after the
  // pending bytes are written, which happens inside waitForFinished.
  python.closeWriteChannel();
  if (!python.waitForFinished(60000)) {
    python.kill();
    python.waitForFinished();
    ADD_FAILURE() << "el lector de Python no ha terminado";
    return {};
  }
  const QJsonDocument respuesta = QJsonDocument::fromJson(python.readAllStandardOutput());
  if (respuesta.isNull()) {
    ADD_FAILURE() << "el lector de Python no ha respondido: "
                  << python.readAllStandardError().toStdString();
  }
  return respuesta;
}

// Keys absent from the answer become empty strings and lists, so an answer holding only "error"
// still gives a usable struct.
LecturaPython Lectura(const QJsonObject& respuesta) {
  LecturaPython lectura;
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

}  // namespace

LecturaPython LeerConPython(const QByteArray& bytes) {
  const QJsonDocument respuesta = Correr({}, bytes);
  return respuesta.isObject() ? Lectura(respuesta.object()) : LecturaPython{};
}

std::vector<LecturaPython> LeerConPython(const std::vector<QByteArray>& mensajes) {
  QJsonArray lote;
  // Base64 lets arbitrary message bytes travel inside JSON strings, which hold only Unicode text.
  for (const QByteArray& bytes : mensajes) lote.append(QString::fromLatin1(bytes.toBase64()));
  const QJsonArray respuestas = Correr({"--lote"}, QJsonDocument(lote).toJson()).array();
  std::vector<LecturaPython> lecturas;
  for (const QJsonValue& respuesta : respuestas) lecturas.push_back(Lectura(respuesta.toObject()));
  // After a failed run the array is empty; padding to the input size keeps results[i] valid for
  // every message the caller indexes.
  if (lecturas.size() != mensajes.size()) {
    ADD_FAILURE() << "el lector de Python ha leído " << lecturas.size() << " de " << mensajes.size()
                  << " mensajes";
    lecturas.resize(mensajes.size());
  }
  return lecturas;
}
