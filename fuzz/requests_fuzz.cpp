// fuzz/requests_fuzz.cpp: take_request_reply and take_pb_list on any frame
// at the head of rx_queue. The first byte picks the addressing (a few ways
// to reach the tests' matching paths), the rest follows the AX.25 header as
// the information field. A frame is either taken (0, the queue one shorter)
// or left at the head unchanged (-1); an answer code only comes from a
// frame that was taken.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "requests/requests.h"
#include "settings/flags.h"
#include "settings/settings.h"
#include "tnc/pbkiss.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_scratch_dir();
  return 0;
}

static void put_addr(std::string* f, const char* call, bool last) {
  ax25_addr a{};
  callsign_to_addr(call, &a);
  if (last) a.b[6] |= 0x01;
  f->append(reinterpret_cast<const char*>(a.b), 7);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 2 || size > 2048) return 0;
  settings_test_reset();
  requests_test_reset();
  pbkiss_test_reset();
  std::strcpy(settings.mycall, size % 2 ? "N0CALL" : "");
  callsign_to_addr(settings.mycall, &settings.mycall_addr);
  std::strcpy(settings.bdcstcall, "PFS3-11");
  callsign_to_addr(settings.bdcstcall, &settings.bdcstcall_addr);
  monitor = 0;
  const std::uint8_t pick = data[0];
  std::string f(1, static_cast<char>(pick & 0x10 ? 0x10 : 0x00));
  if ((pick & 0x03) == 3) {
    // The header bytes come from the input too.
    f.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  } else {
    put_addr(&f, (pick & 0x03) == 0 ? "N0CALL" : "PBLIST", false);
    put_addr(&f, "PFS3-11", true);
    f.push_back(static_cast<char>(pick & 0x04 ? 0x13 : 0x03));
    f.push_back(static_cast<char>(pick & 0x08 ? 0xF0 : 0xBB));
    f.append(reinterpret_cast<const char*>(data + 1), size - 1);
  }
  frame_buf* fb = frame_alloc(static_cast<int>(f.size()));
  FUZZ_CHECK(fb != nullptr);
  frame_put(fb, f.data(), static_cast<int>(f.size()));
  queue_append(&rx_queue, fb);
  const int r = pick & 0x20 ? take_pb_list() : take_request_reply();
  FUZZ_CHECK(r == 0 || r == -1);
  if (r == 0) {
    FUZZ_CHECK(rx_queue.head == nullptr);
  } else {
    FUZZ_CHECK(rx_queue.head == fb);
    FUZZ_CHECK(fb->length == static_cast<int>(f.size()));
    FUZZ_CHECK(std::memcmp(fb->bytes(), f.data(), f.size()) == 0);
    FUZZ_CHECK(requests_test_state().rescode == 0);
  }
  // The other test on whatever is left must not take a frame twice.
  const int other = pick & 0x20 ? take_request_reply() : take_pb_list();
  FUZZ_CHECK(other == -1 || r == -1);
  pbkiss_test_reset();
  return 0;
}
