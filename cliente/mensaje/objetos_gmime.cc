/*
 * Lets GMime write a message into a Sumidero while the attachments' bodies stay out of it. A
 * stream from NuevoFlujo forwards writes and flushes to an EscrituraSumidero, which buffers them
 * and hands blocks to the sink. A part from NuevoAdjunto writes its headers to such a stream and
 * records the position where its body belongs. Stream and parts hold plain pointers to the
 * caller's objects. Nothing flushes on destruction, so the last bytes reach the sink only if
 * Vaciar runs after the final write.
 */
#include "cliente/mensaje/objetos_gmime.h"

namespace {
constexpr std::size_t kBloque = 1 << 20;
}  // namespace

// The buffer grows with what GMime writes, up to kBloque: a one-line
// message's skeleton is a few hundred bytes.
EscrituraSumidero::EscrituraSumidero(Sumidero& destino) : destino_(destino) {}

ssize_t EscrituraSumidero::Escribir(const char* datos, std::size_t cuantos) {
  if (fallo_) return -1;
  // Flushing first keeps the bytes in order. With 1,048,000 held, 1,000 more would pass 1,048,576,
  // so the held bytes go out and the 1,000 start the next block.
  if (bufer_.size() + cuantos > kBloque && Vaciar() != 0) return -1;
  // The buffer is empty here, so passing a large write straight on cannot overtake earlier bytes.
  if (cuantos >= kBloque) {
    if (!Pasar(datos, cuantos)) return -1;
  } else {
    bufer_.insert(bufer_.end(), datos, datos + cuantos);
  }
  return static_cast<ssize_t>(cuantos);
}

int EscrituraSumidero::Vaciar() {
  if (fallo_) return -1;
  if (bufer_.empty()) return 0;
  const bool bien = Pasar(bufer_.data(), bufer_.size());
  // Cleared after a failure too: fallo_ is set by then and every later call returns -1, so these
  // bytes would not be retried.
  bufer_.clear();
  return bien ? 0 : -1;
}

bool EscrituraSumidero::Pasar(const char* datos, std::size_t cuantos) {
  try {
    destino_.Escribir(datos, cuantos);
    return true;
  } catch (...) {
    fallo_ = std::current_exception();
    return false;
  }
}

// The GObject type of a write-only GMime stream over an EscrituraSumidero.
extern "C" {
// GObject casts between parent and subclass, so `parent` must stay the first member.
struct CarteroFlujo {
  GMimeStream parent;
  EscrituraSumidero* escritura;
};
struct CarteroFlujoClass {
  GMimeStreamClass parent_class;
};
}

namespace {

CarteroFlujo* ComoFlujo(GMimeStream* s) { return reinterpret_cast<CarteroFlujo*>(s); }

ssize_t FlujoLeer(GMimeStream*, char*, size_t) { return -1; }
ssize_t FlujoEscribir(GMimeStream* s, const char* buf, size_t len) {
  const ssize_t n = ComoFlujo(s)->escritura->Escribir(buf, len);
  // Counts bytes accepted, even those still in the buffer; AdjuntoEscribir relies on this for its
  // marks.
  if (n > 0) s->position += n;
  return n;
}
int FlujoVaciar(GMimeStream* s) { return ComoFlujo(s)->escritura->Vaciar(); }
// Closing does not flush; what is buffered still needs Vaciar.
int FlujoCerrar(GMimeStream*) { return 0; }
gboolean FlujoFin(GMimeStream*) { return FALSE; }
int FlujoReiniciar(GMimeStream*) { return -1; }
gint64 FlujoBuscar(GMimeStream* s, gint64 desplazamiento, GMimeSeekWhence desde) {
  // Only asking for the current position succeeds; any real move is refused.
  return desplazamiento == 0 && desde == GMIME_STREAM_SEEK_CUR ? s->position : -1;
}
gint64 FlujoPosicion(GMimeStream* s) { return s->position; }
gint64 FlujoLongitud(GMimeStream*) { return -1; }
GMimeStream* FlujoSubflujo(GMimeStream*, gint64, gint64) { return nullptr; }

void cartero_flujo_class_init(gpointer clase, gpointer) {
  auto* c = static_cast<GMimeStreamClass*>(clase);
  c->read = FlujoLeer;
  c->write = FlujoEscribir;
  c->flush = FlujoVaciar;
  c->close = FlujoCerrar;
  c->eos = FlujoFin;
  c->reset = FlujoReiniciar;
  c->seek = FlujoBuscar;
  c->tell = FlujoPosicion;
  c->length = FlujoLongitud;
  c->substream = FlujoSubflujo;
}

GType cartero_flujo_get_type() {
  // The local static registers the type name once, on first use.
  static const GType tipo = g_type_register_static_simple(
      GMIME_TYPE_STREAM, g_intern_static_string("CarteroFlujo"), sizeof(CarteroFlujoClass),
      cartero_flujo_class_init, sizeof(CarteroFlujo), nullptr, GTypeFlags(0));
  return tipo;
}

}  // namespace

// A MIME part whose body is left out of the skeleton: GMime writes its
// headers, and the position where its body goes is appended to `marcas`.
extern "C" {
struct CarteroAdjunto {
  GMimePart parent;
  std::vector<qsizetype>* marcas;
};
struct CarteroAdjuntoClass {
  GMimePartClass parent_class;
};
}

namespace {

// Stands in for GMimePart's own writer. Returns the bytes written, headers and blank line; with
// `soloContenido` it writes nothing and only leaves the mark.
ssize_t AdjuntoEscribir(GMimeObject* objeto, GMimeFormatOptions* opciones, gboolean soloContenido,
                        GMimeStream* flujo) {
  // The mark is a position in our own stream; GMime hands parts the stream it
  // was given, and anything else would misplace the body.
  if (!G_TYPE_CHECK_INSTANCE_TYPE(flujo, cartero_flujo_get_type())) return -1;
  ssize_t total = 0;
  if (!soloContenido) {
    const ssize_t cabeceras = g_mime_header_list_write_to_stream(objeto->headers, opciones, flujo);
    if (cabeceras < 0) return -1;
    const ssize_t salto =
        g_mime_stream_write_string(flujo, g_mime_format_options_get_newline(opciones));
    if (salto < 0) return -1;
    total += cabeceras + salto;
  }
  // Taken after the blank line: a part starting at 400 with 180 bytes of headers and a one-byte
  // newline is marked 581. Marks follow the order in which parts are written.
  reinterpret_cast<CarteroAdjunto*>(objeto)->marcas->push_back(
      static_cast<qsizetype>(flujo->position));
  return total;
}

void cartero_adjunto_class_init(gpointer clase, gpointer) {
  static_cast<GMimeObjectClass*>(clase)->write_to_stream = AdjuntoEscribir;
}

GType cartero_adjunto_get_type() {
  static const GType tipo = g_type_register_static_simple(
      GMIME_TYPE_PART, g_intern_static_string("CarteroAdjunto"), sizeof(CarteroAdjuntoClass),
      cartero_adjunto_class_init, sizeof(CarteroAdjunto), nullptr, GTypeFlags(0));
  return tipo;
}

}  // namespace

GMimeStream* NuevoFlujo(EscrituraSumidero& escritura) {
  auto* flujo = static_cast<CarteroFlujo*>(g_object_new(cartero_flujo_get_type(), nullptr));
  flujo->escritura = &escritura;
  // Start 0 and no end, so positions are offsets from the first byte written.
  g_mime_stream_construct(&flujo->parent, 0, -1);
  return &flujo->parent;
}

GMimePart* NuevoAdjunto(const char* tipo, const char* subtipo, std::vector<qsizetype>& marcas) {
  auto* parte = static_cast<CarteroAdjunto*>(g_object_new(cartero_adjunto_get_type(), nullptr));
  parte->marcas = &marcas;
  GMimeContentType* tipoContenido = g_mime_content_type_new(tipo, subtipo);
  g_mime_object_set_content_type(GMIME_OBJECT(parte), tipoContenido);
  // The part holds its own reference; this one is ours to release.
  g_object_unref(tipoContenido);
  return &parte->parent;
}
