// fuzz/ax25_fuzz.cpp: drives the connected-mode link with a script read from
// the input: frames from the peer (valid addresses, any control byte, C bits
// and information field), raw frames, the users' requests and clock steps.
// After every pass it checks the link's invariants and every frame it queued.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ax25/ax25lnk.h"
#include "framelib/pblib.h"
#include "platform/clock.h"
#include "settings/settings.h"
#include "tnc/pbkiss.h"

namespace {

struct script {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos = 0;
  bool more() const { return pos < size; }
  std::uint8_t next() { return pos < size ? data[pos++] : 0; }
};

}  // namespace

static std::int64_t fake_now = 1'000'000;

static void check(bool ok) {
  if (!ok) __builtin_trap();
}

static void push_rx(const std::uint8_t* bytes, int n) {
  frame_buf* f = frame_alloc(n);
  check(f != nullptr);
  frame_put(f, bytes, n);
  queue_append(&rx_queue, f);
}

// A frame from the peer to this station: KISS byte, addresses with the C
// bits given by `flags`, `control`, then PID and information when asked.
static void push_peer_frame(script* s) {
  const std::uint8_t flags = s->next();
  const std::uint8_t control = s->next();
  const int info = s->next() % 12;
  std::uint8_t b[64];
  int n = 0;
  b[n++] = static_cast<std::uint8_t>((flags & 0x40 ? (flags & 0x30) : 0) |
                                     (ax25_link.kiss_port << 4));
  for (int k = 0; k < 7; ++k) b[n++] = ax25_link.own_addr.b[k];
  for (int k = 0; k < 7; ++k) b[n++] = ax25_link.peer_addr.b[k];
  if (flags & 0x01) b[7] |= 0x80;
  if (flags & 0x02) b[14] |= 0x80;
  b[14] |= 0x01;
  b[n++] = control;
  if ((flags & 0x04) == 0) {
    b[n++] = 0xF0;
    for (int k = 0; k < info; ++k) b[n++] = s->next();
  }
  if (flags & 0x08) n = s->next() % (n + 1);  // cut short
  push_rx(b, n);
}

static void push_raw_frame(script* s) {
  std::uint8_t b[48];
  const int n = s->next() % static_cast<int>(sizeof b);
  for (int k = 0; k < n; ++k) b[k] = s->next();
  push_rx(b, n);
}

static void user_request(script* s) {
  const std::uint8_t what = s->next();
  switch (what % 8) {
    case 0:
      ax25_link.conn_req = 1;
      break;
    case 1:
      ax25_link.disc_req = 1;
      break;
    case 2:
    case 3: {
      const int n = s->next() % 40;
      frame_buf* f = frame_alloc(n);
      check(f != nullptr);
      for (int k = 0; k < n; ++k) {
        const std::uint8_t c = s->next();
        frame_put(f, &c, 1);
      }
      queue_append(&ax25_link.snd_queue, f);
      break;
    }
    case 4:
      frame_free(static_cast<frame_buf*>(queue_pop(&ax25_link.rcv_queue)));
      break;
    case 5:
      ax25_link.window = s->next();
      break;
    case 6:
      ax25_link.kiss_port = s->next() % 16;
      break;
    case 7:
      callsign_to_addr((what & 0x80) ? "W1AW-3" : "PSAT-1",
                       &ax25_link.peer_addr);
      break;
  }
}

// Every frame on tx_queue: the link's port and addresses, C bits one way or
// the other, 16 bytes for S and U frames, 17 or more with PID 0xF0 for I.
static void check_and_drain_tx() {
  while (void* r = queue_pop(&tx_queue)) {
    frame_buf* f = static_cast<frame_buf*>(r);
    const std::uint8_t* b = f->bytes();
    check(f->length >= 16);
    check(b[0] == static_cast<std::uint8_t>(ax25_link.kiss_port << 4));
    ax25_addr d, src;
    std::memcpy(d.b, b + 1, 7);
    std::memcpy(src.b, b + 8, 7);
    check(addr_compare(&d, &ax25_link.peer_addr) == 0);
    check(addr_compare(&src, &ax25_link.own_addr) == 0);
    check((b[14] & 0x01) != 0);
    check(((b[7] & 0x80) != 0) != ((b[14] & 0x80) != 0));
    if ((b[15] & 0x01) != 0) {
      check(f->length == 16);
    } else {
      check(f->length >= 17 && b[16] == 0xF0);
      check((b[7] & 0x80) != 0);  // I frames are commands
    }
    frame_free(f);
  }
}

static void check_link() {
  const std::uint8_t st = ax25_link.state;
  check(st == 0 || st == 1 || st == 3 || st == 4 || st == 6);
  check(ax25_link.vr < 8 && ax25_link.vs < 8);
  check(queue_count(&ax25_link.rcv_queue) <= ax25_rcv_queue_limit);
  check(ax25_link.t1 >= 0 && ax25_link.t2 >= 0 && ax25_link.t3 >= 0);
  check(ax25_link.retry <= ax25_retry_limit + 1);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size > 4096) return 0;
  clock_use([] { return fake_now; });
  ax25lnk_test_reset();
  pbkiss_test_reset();
  std::strcpy(settings.mycall, "N0CALL");
  std::strcpy(settings.bbscall, "PSAT-1");
  ax25_init();
  script s{data, size};
  while (s.more()) {
    const std::uint8_t op = s.next();
    switch (op % 8) {
      case 0:
      case 1:
      case 2:
        push_peer_frame(&s);
        break;
      case 3:
        push_raw_frame(&s);
        break;
      case 4:
        user_request(&s);
        break;
      case 5:
        fake_now += s.next() % 4;
        break;
      case 6:
        fake_now += 1;  // a quiet second
        break;
      case 7:
        break;
    }
    void* head = rx_queue.head;
    const std::int16_t r = ax25_poll();
    check(r == 0 || r == -1);
    check(r == -1 || head != nullptr);
    // As the main loop does: a frame nobody took is dropped.
    if (head != nullptr && rx_queue.head == head)
      frame_free(static_cast<frame_buf*>(queue_pop(&rx_queue)));
    check_link();
    check_and_drain_tx();
  }
  ax25lnk_test_reset();
  pbkiss_test_reset();
  return 0;
}
