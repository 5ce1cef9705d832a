#pragma once

#include <utility>

// An owned file descriptor, closed when destroyed. Movable, not copyable.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { Cerrar(); }
  Descriptor(Descriptor&& otro) noexcept : fd_(std::exchange(otro.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& otro) noexcept {
    if (this != &otro) {
      Cerrar();
      fd_ = std::exchange(otro.fd_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int fd() const { return fd_; }
  bool Valido() const { return fd_ >= 0; }
  // Closes now; returns the errno of a failed close, 0 otherwise.
  int Cerrar();

 private:
  int fd_ = -1;
};
