// fuzz/kiss_fuzz.cpp: the KISS decoder on any byte stream from the TNC,
// through the fake port and on into the consumers of received frames
// (broadcast intake, the request service's answers and "PB: " lists).
// Every frame decoded has 1 to 2048 bytes, no more frames come out than
// the stream has FENDs, and each frame re-encoded by the transmitter and
// decoded again is the same frame.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "broadcast/file_rx.h"
#include "broadcast/intake.h"
#include "broadcast/plrdir.h"
#include "broadcast/plrdirf.h"
#include "fuzz/fuzz_support.h"
#include "platform/port.h"
#include "requests/requests.h"
#include "settings/flags.h"
#include "settings/settings.h"
#include "testkit/fake_port.h"
#include "tnc/pbkiss.h"

static fake_port port;

static void set_up_settings() {
  settings_test_reset();
  settings.kisstnc = 1;
  std::strcpy(settings.mycall, "N0CALL");
  callsign_to_addr(settings.mycall, &settings.mycall_addr);
  std::strcpy(settings.bdcstcall, "PFS3-11");
  callsign_to_addr(settings.bdcstcall, &settings.bdcstcall_addr);
  settings.automode = 1;
  monitor = 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_scratch_dir();
  port_use(&port);
  return 0;
}

// Decodes `stream` to the end; the frames in order.
static std::vector<std::string> decode_all(const std::string& stream) {
  pbkiss_test_reset();
  port.to_program = stream;
  port.read_pos = 0;
  std::vector<std::string> out;
  for (int guard = 0; guard < 1000000; ++guard) {
    kiss_receive();
    while (void* r = queue_pop(&rx_queue)) {
      frame_buf* f = static_cast<frame_buf*>(r);
      FUZZ_CHECK(f->length >= 1 && f->length <= 2048);
      out.emplace_back(reinterpret_cast<const char*>(f->bytes()),
                       static_cast<std::size_t>(f->length));
      frame_free(f);
    }
    if (!kiss_busy() && port.unread().empty()) break;
  }
  FUZZ_CHECK(port.unread().empty());
  return out;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size > 16 * 1024) return 0;
  set_up_settings();
  const std::string stream(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> frames = decode_all(stream);
  std::size_t fends = 0;
  for (char c : stream) fends += c == '\xC0';
  FUZZ_CHECK(frames.size() <= fends);

  // The transmitter's encoding of the same frames decodes to them again.
  pbkiss_test_reset();
  port.from_program.clear();
  for (const std::string& s : frames) {
    frame_buf* f = frame_alloc(static_cast<int>(s.size()));
    FUZZ_CHECK(f != nullptr);
    frame_put(f, s.data(), static_cast<int>(s.size()));
    queue_append(&tx_queue, f);
    kiss_transmit();
  }
  FUZZ_CHECK(tx_queue.head == nullptr);
  FUZZ_CHECK(decode_all(port.from_program) == frames);

  // The consumers, in the main loop's order, on the same stream.
  pbkiss_test_reset();
  requests_test_reset();
  intake_test_reset();
  plrdir_test_reset();
  plrdirf_test_reset();
  file_rx_test_reset();
  port.to_program = stream;
  port.read_pos = 0;
  for (int pass = 0; pass < 100000; ++pass) {
    void* head = rx_queue.head;
    (void)bcast_intake();
    request_poll();
    if (head != nullptr && rx_queue.head == head)
      frame_free(static_cast<frame_buf*>(queue_pop(&rx_queue)));
    kiss_receive();
    kiss_transmit();
    if (rx_queue.head == nullptr && !kiss_busy() && port.unread().empty())
      break;
  }
  FUZZ_CHECK(port.unread().empty());
  pbkiss_test_reset();
  file_rx_test_reset();
  plrdirf_test_reset();
  return 0;
}
