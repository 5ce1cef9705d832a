#include "common/reloj.h"

#include <ctime>

namespace {

class RelojDelSistema : public Reloj {
 public:
  std::int64_t Microsegundos() const override {
    timespec ahora{};
    ::clock_gettime(CLOCK_REALTIME, &ahora);
    return std::int64_t{ahora.tv_sec} * 1000000 + ahora.tv_nsec / 1000;
  }
};

}  // namespace

const Reloj& RelojSistema() {
  static const RelojDelSistema reloj;
  return reloj;
}
