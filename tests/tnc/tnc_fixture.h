// tests/tnc/tnc_fixture.h: the fixture the KISS link tests share: a fake
// port, a fake clock, fresh settings and module state, a temporary working
// directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framelib/pblib.h"
#include "platform/clock.h"
#include "platform/port.h"
#include "settings/settings.h"
#include "testkit/fake_port.h"
#include "testkit/temp_dir.h"
#include "tests/support/fake_tnc.h"
#include "tnc/kiss_log.h"
#include "tnc/pbkiss.h"

// Calendar seconds that move one second every eight readings, so that
// tnc_wait_echo ends after a few polls of the fake port.
struct tnc_clock {
  static inline std::int64_t base = 1'000'000'000;
  static inline std::int64_t reads = 0;
  static std::int64_t now() { return base + reads++ / 8; }
};

struct TncTest : testing::Test {
  TncTest() {
    tnc_clock::reads = 0;
    settings_test_reset();
    pbkiss_test_reset();
    kiss_log_test_reset();
  }
  ~TncTest() override {
    pbkiss_test_reset();
    kiss_log_test_reset();
    settings_test_reset();
    clock_use(old_clock);
    port_use(old_port);
  }

  // The frames on rx_queue, in order, as byte strings.
  static std::vector<std::string> rx_frames() {
    std::vector<std::string> out;
    for (void* r = rx_queue.head; r != nullptr; r = queue_next(r)) {
      const frame_buf* f = static_cast<const frame_buf*>(r);
      out.emplace_back(reinterpret_cast<const char*>(f->bytes()),
                       static_cast<std::size_t>(f->length));
    }
    return out;
  }

  // Queues a frame with these bytes on `q`.
  static void queue_frame(frame_queue* q, const std::string& bytes) {
    frame_buf* f = frame_alloc(static_cast<int>(bytes.size()));
    ASSERT_NE(f, nullptr);
    frame_put(f, bytes.data(), static_cast<int>(bytes.size()));
    queue_append(q, f);
  }

  // Calls kiss_receive until a call decodes nothing more and the port (and
  // any replay file) is drained; at most `limit` calls.
  static void receive_all(int limit = 100000) {
    for (int i = 0; i < limit; ++i) {
      kiss_receive();
      if (!kiss_busy()) return;
    }
  }

  temp_dir dir;
  fake_port port;
  port_backend* old_port = port_use(&port);
  clock_source old_clock = clock_use(&tnc_clock::now);
};

inline std::string bytes_of(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}
