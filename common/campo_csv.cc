#include "common/campo_csv.h"

#include <algorithm>
#include <cstring>

#include "common/delimitadores.h"

Analisis AnalizarCampo(char* campo, char* fin, bool finArchivo, AvanceCampo& avance,
                       QByteArrayView& valor, char*& siguiente) {
  using Etapa = AvanceCampo::Etapa;
  const qsizetype tamano = fin - campo;
  if (avance.etapa == Etapa::Espacios) {
    qsizetype i = avance.revisado;
    while (i < tamano && campo[i] == ' ') ++i;
    avance.revisado = i;
    if (i == tamano && !finArchivo) return Analisis::Falta;
    if (i < tamano && campo[i] == '"') {
      avance.etapa = Etapa::Comillas;
      avance.apertura = i;
      avance.revisado = i + 1;
    } else {
      avance.etapa = Etapa::Cola;
      avance.cola = i;
    }
  }
  while (avance.etapa == Etapa::Comillas) {
    char* desde = campo + avance.revisado;
    char* marca = static_cast<char*>(std::memchr(desde, '"', static_cast<size_t>(fin - desde)));
    avance.revisado = (marca == nullptr ? fin : marca) - campo;
    if (marca == nullptr) return finArchivo ? Analisis::SinCerrar : Analisis::Falta;
    // Whether the mark is doubled shows in the byte after it.
    if (marca + 1 == fin && !finArchivo) return Analisis::Falta;
    if (marca + 1 < fin && marca[1] == '"') {
      avance.dobladas = true;
      avance.revisado += 2;
      continue;
    }
    avance.cierre = avance.revisado;
    avance.cola = avance.revisado = avance.cierre + 1;
    avance.etapa = Etapa::Cola;
  }

  char* cola = campo + avance.cola;
  char* delimitador =
      BuscarDelimitador(campo + std::max(avance.revisado, avance.cola), fin, Corte::Campo);
  avance.revisado = delimitador - campo;
  if (delimitador == fin) {
    if (!finArchivo) return Analisis::Falta;
    siguiente = fin;
  } else if (*delimitador == '\r') {
    if (delimitador + 1 == fin && !finArchivo) return Analisis::Falta;
    siguiente = delimitador + 1 < fin && delimitador[1] == '\n' ? delimitador + 2 : delimitador + 1;
  } else {
    siguiente = delimitador + 1;
  }

  const bool entrecomillado = avance.apertura >= 0;
  char* inicio = cola;
  char* escrito = cola;  // end of the value so far
  if (entrecomillado && !avance.dobladas && cola == delimitador) {
    inicio = campo + avance.apertura + 1;  // the value lies between the marks as it is
    escrito = campo + avance.cierre;
  } else if (entrecomillado) {
    // Whatever stands between the closing mark and the delimiter is kept, so
    // that nothing of a malformed field is silently dropped.
    inicio = escrito = campo + avance.apertura;
    char* const finComillas = campo + avance.cierre;
    for (char* leido = inicio + 1; leido < finComillas; leido += *leido == '"' ? 2 : 1) {
      *escrito++ = *leido;
    }
    std::memmove(escrito, cola, static_cast<size_t>(delimitador - cola));
  }
  char* finValor = escrito + (delimitador - cola);
  // Spaces behind an unquoted part go; those inside the marks stay.
  char* minimo = entrecomillado ? escrito : inicio;
  while (finValor > minimo && finValor[-1] == ' ') --finValor;
  valor = QByteArrayView(inicio, finValor - inicio);
  return Analisis::Listo;
}
