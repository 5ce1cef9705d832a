#pragma once

#include <cstdint>

// The time of day, handed to whatever decides something by it: a message's
// Date, when a message entered the queue (and so its identifier, its expiry
// and the wait before its next attempt), the names of Maildir files, how old
// a leftover must be to be removed. A test hands in one that stands still
// instead of waiting for the real one.
class Reloj {
 public:
  virtual ~Reloj() = default;
  // Microseconds since the epoch.
  virtual std::int64_t Microsegundos() const = 0;
  // Seconds since the epoch.
  std::int64_t Segundos() const { return Microsegundos() / 1000000; }
};

// The system's clock (CLOCK_REALTIME).
const Reloj& RelojSistema();

// A clock that shows what it is set to.
class RelojFijo : public Reloj {
 public:
  explicit RelojFijo(std::int64_t segundos, std::int64_t microsegundos = 0)
      : momento_(segundos * 1000000 + microsegundos) {}
  std::int64_t Microsegundos() const override { return momento_; }

 private:
  std::int64_t momento_;
};
