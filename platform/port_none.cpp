// platform/port_none.cpp: no TNC at all, for replaying a KISS log on a
// machine without a radio.
#include <new>

#include "platform/port_backends.h"

namespace {

class none_port final : public port_backend {
 public:
  int open(int) override { return 1; }
  bool rx_ready() override { return false; }
  std::uint8_t get() override { return 0; }
  bool tx_ready() override { return true; }
  void put(std::uint8_t) override {}  // taken and dropped
};

}  // namespace

port_backend* port_make_none() { return new (std::nothrow) none_port(); }
