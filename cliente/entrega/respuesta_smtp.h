#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// One SMTP reply (RFC 5321, 4.2).
struct RespuestaSmtp {
  int Codigo = 0;  // 200 to 599
  // The enhanced status code (RFC 3463) at the start of the first line's
  // text, "5.1.1"; empty when the reply has none or its class is not the
  // code's first digit.
  std::string Mejorado;
  // The text of each line after the code and its separator, without the line
  // end, enhanced status code included; empty for a line of just the code.
  std::vector<std::string> Lineas;

  // The reply for descriptions: the code, then the lines' texts with their
  // trailing spaces removed, joined by single spaces, empty ones left out:
  // "550 5.1.1 No such user".
  std::string Texto() const;
};

// Reads SMTP replies out of the bytes a server sends, as they arrive, in
// pieces of any size. Pure: no I/O. A line ends with CRLF, or with a bare LF,
// which some servers send. Each byte is looked at once, however the bytes
// are split.
class LectorRespuestasSmtp {
 public:
  enum class Estado {
    Completa,    // the next reply was taken out
    Incompleta,  // more bytes are needed for the next reply
    // The reply went past kMaximoBytes or kMaximoLineas. Final: the reader
    // cannot find the next reply, every later call says the same and added
    // bytes are dropped.
    Desmedida,
    // A line that is not three digits (the first 2 to 5) followed by nothing,
    // a space or a hyphen, or whose code differs from that of the reply's
    // first line. The reply read so far and that line are dropped; the next
    // call goes on with the next line.
    Ilegible,
  };

  static constexpr std::size_t kMaximoBytes = 64 * 1024;
  static constexpr std::size_t kMaximoLineas = 1000;

  // Appends bytes received from the server.
  void Agregar(std::string_view datos);
  // Takes the next reply out of the bytes added so far into `respuesta`
  // (touched only on Completa).
  Estado Siguiente(RespuestaSmtp& respuesta);
  // The line that made the last Ilegible, without its line end, cut at
  // kMaximoMuestra bytes; for describing what the peer sent.
  const std::string& LineaIlegible() const { return ilegible_; }
  // Whether the unfinished line after the last Incompleta already shows a
  // peer that does not speak SMTP: it does not start with a code, or it
  // reached kMaximoLineaSaludo bytes without an end. For the greeting, where
  // a peer of another protocol may never end a line; what it sent so far is
  // then LineaIlegible.
  bool PrincipioAjeno();
  // Whether bytes were added that no reply has taken yet.
  bool Pendiente() const { return pendiente_.size() > inicio_; }

  static constexpr std::size_t kMaximoMuestra = 200;
  static constexpr std::size_t kMaximoLineaSaludo = 512;

 private:
  std::string pendiente_;    // bytes added and not yet taken
  std::size_t inicio_ = 0;   // where the next line starts in pendiente_
  std::size_t buscado_ = 0;  // pendiente_ holds no LF between inicio_ and here
  RespuestaSmtp enCurso_;    // the lines of the reply read so far
  std::size_t bytesEnCurso_ = 0;
  bool desmedida_ = false;
  std::string ilegible_;
};
