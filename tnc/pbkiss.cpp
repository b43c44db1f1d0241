// tnc/pbkiss.cpp: see pbkiss.h.
#include "tnc/pbkiss.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "console/render.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/files.h"
#include "platform/idle.h"
#include "platform/port.h"
#include "settings/flags.h"
#include "settings/settings.h"
#include "tnc/kiss_log.h"
#include "tnc/monitor.h"
#include "tnc/serial.h"

constinit frame_queue rx_queue{};
constinit kiss_rx_observer rx_observer = nullptr;
constinit frame_queue tx_queue{};

static constexpr std::uint8_t FEND = 0xC0;
static constexpr std::uint8_t FESC = 0xDB;
static constexpr std::uint8_t TFEND = 0xDC;
static constexpr std::uint8_t TFESC = 0xDD;

// The largest frame taken between two FENDs, and the most bytes or encoder
// steps one call handles.
static constexpr int kiss_max = 2048;
// More frames than this waiting on rx_queue: the receiver reads nothing and
// leaves the bytes with the port (or in the replay file).
static constexpr int rx_queue_limit = 20;
// Bytes read from the port or the replay file in one go. Every complete
// frame of a block is decoded in the same call (up to the rx_queue limit);
// the rest of the block waits here for the next call.
static constexpr int rx_block_size = 65536;
// The longest a port not seen readable goes without a read.
static constexpr std::int64_t port_retry_ms = 5;
// The most frames, and bytes in them, that may wait on tx_queue. A TNC that
// takes nothing (gone, CTS down, never reading) would let every request
// pile up; beyond these the oldest waiting frames are dropped. Far above
// what a working link holds: an AX.25 window of 7 I frames, a few requests
// and the parameter frames.
static constexpr int tx_queue_frame_limit = 64;
static constexpr long tx_queue_byte_limit = 16384;

namespace {
enum class rx_st { hunting, in_frame, escaped };
// A frame goes to the port whole, in one write: idle (none under way),
// sending (encoded, waiting for the port to be ready), draining (written,
// part of it still held by the port's buffer).
enum class tx_st { idle, sending, draining };

struct kiss_locals {
  rx_st rx_state = rx_st::hunting;
  int rx_count = 0;
  std::uint8_t rx_buf[kiss_max] = {};
  tx_st tx_state = tx_st::idle;
  frame_buf* tx_frame = nullptr;       // owned while it is being sent
  std::vector<std::uint8_t> tx_bytes;  // tx_frame as KISS bytes, FENDs too
  std::FILE* replay = nullptr;         // the kissin file while kissin_active
  std::uint8_t block[rx_block_size] = {};  // bytes read, not yet decoded
  int block_pos = 0;
  int block_len = 0;
  bool block_from_port = false;  // the block's bytes came from the port
  // The port may hold bytes: the last read filled what was asked, or the
  // idle wait saw the port readable. Without it a port with a descriptor
  // is not read (no read that can only fail).
  bool port_readable = true;
  bool frame_added = false;       // decode put a frame on rx_queue
  std::int64_t last_read_ms = 0;  // monotonic time of the last port read
  bool rx_moved = false;          // the last kiss_receive call did work
  bool tx_moved = false;          // the last kiss_transmit call did work
  unsigned long connection = 0;   // the port's connection count last seen
  bool drop_reported = false;     // an overflow was reported, none sent since
};
}  // namespace
static constinit kiss_locals local{};

static void show_frame(const frame_buf* f) {
  if (settings.headers != 0) monitor_line(f->bytes(), f->length);
  monitor_text(f->bytes(), f->length);
  if (settings.hex != 0) hex_dump(f->bytes(), f->length);
}

static void print_port_detail() {
  port_backend* b = port_current();
  if (b != nullptr && b->describe()[0] != '\0')
    std::printf("%s\n", b->describe());
}

void kiss_port_readable() { local.port_readable = true; }

void kiss_open() {
  const int port = settings.port;
  const int r = serial_open(port);
  local.connection = serial_connection();
  if (r == 3) {
    std::printf("Error: COMBIOS not exist[COM%d]\n", port + 1);
    print_port_detail();
    program_exit(1);
  }
  bool set_up = false;
  if (r == 2) {
    if (settings.bpq == 0) {
      std::printf("Error: port not active[COM%d]\n", port + 1);
      print_port_detail();
      program_exit(1);
    }
    std::printf("OK BPQ:port[COM%d]\n", port + 1);
  } else {
    std::printf("OK port[COM%d]\n", port + 1);
    set_up = settings.kisstnc == 0;
  }
  if (set_up) {
    serial_puts("\r");
    tnc_wait_echo(1);
    std::printf("KISS ON\n");
    serial_puts("KISS ON\r");
    tnc_wait_echo(1);
    std::printf("RESTART\n");
    serial_puts("RESTART\r");
    tnc_wait_echo(4);
    std::printf("\n");
    // The test for -1 is on the setting; the TNC takes times in 10 ms units.
    if (settings.txd != -1) kiss_send_param(1, settings.txd / 10);
    if (settings.persist != -1) kiss_send_param(2, settings.persist / 10);
    if (settings.slottime != -1) kiss_send_param(3, settings.slottime / 10);
    if (settings.txtail != -1) kiss_send_param(4, settings.txtail / 10);
    kiss_send_param(5, settings.fullduplex);
    kiss_send_param(6, settings.sethardware);
    kiss_send_param(7, settings.softdcd);
  }
  kiss_log_switch(settings.kisslog != 0);
  if (settings.kissin_active != 0) {
    // A directory would open and read as an empty replay.
    local.replay = file_is_directory(settings.kissin)
                       ? nullptr
                       : file_open(settings.kissin, "rb");
    if (local.replay == nullptr) {
      std::printf("Error: in Kiss file open error\n");
      settings.kissin_active = 0;
    }
  }
  console_flush();
}

void kiss_close() {
  if (settings.kisstnc == 0) {
    // Leaves KISS mode on TNCs that know the KISS "return" command 0xFF.
    serial_putc(0xFF);
    serial_putc(FEND);
    serial_putc(0xFF);
    tnc_wait_echo(4);
    std::printf("\n");
  }
  kiss_log_switch(false);
  console_flush();
}

void tnc_wait_echo(int seconds) {
  const std::int64_t start = clock_now();
  while (clock_now() - start <= seconds) {
    if (!serial_rx_ready()) {
      console_flush();
      // The pause counts whole seconds: wake at the next one or a byte.
      idle_wait(-1, true, kiss_port_fd());
      continue;
    }
    const std::uint8_t c = serial_getc();
    if (c == '\r') {
      std::putchar('\n');
      std::putchar('\r');
      continue;
    }
    // What the TNC says is shown, but no byte from it (a frame still on its
    // way when KISS mode ends) can drive the terminal.
    char shown[4];
    (void)terminal_render_byte(c, shown);
    std::fputs(shown, stdout);
  }
  // Bytes the pause left in the port's buffer are not seen by a poll of
  // the descriptor: let the receiver read.
  local.port_readable = true;
  console_flush();
}

void kiss_send_param(int command, std::int16_t value) {
  if (value == -1) return;
  frame_buf* f = frame_alloc(2);
  if (f == nullptr) fatal_check("pbkiss", 344);
  const std::uint8_t b[2] = {
      static_cast<std::uint8_t>(settings.tncid << 4 | (command & 0x0F)),
      static_cast<std::uint8_t>(value & 0xFF)};
  frame_put(f, b, 2);
  queue_append(&tx_queue, f);
}

// After a lost connection came back, the TNC starts a fresh byte stream: a
// half-decoded frame from the old one would be finished by the new one's
// first FEND (or glued to its bytes), and a half-sent frame would reach the
// TNC as its second half alone. So the decoder hunts for a FEND again, and
// a frame being sent starts over, whole, with its opening FEND.
static void follow_connection() {
  const unsigned long c = serial_connection();
  if (c == local.connection) return;
  local.connection = c;
  local.rx_state = rx_st::hunting;
  local.rx_count = 0;
  // Bytes of the old stream still waiting to be decoded go with it.
  if (local.block_from_port) local.block_pos = local.block_len;
  if (local.tx_state != tx_st::idle) local.tx_state = tx_st::sending;
}

// Fills the block from the replay file while it lasts, else from the port.
// false when no byte came; *file_ended when the replay file ended now (it is
// closed and the port is read from the next call on, with the decoder state
// kept, so a frame cut at the end of the file goes on with the port's
// bytes). Every byte read goes to `log` when it is not null.
static bool fill_block(std::FILE* log, bool* file_ended) {
  std::size_t n = 0;
  if (settings.kissin_active != 0) {
    n = std::fread(local.block, 1, sizeof local.block, local.replay);
    if (n == 0) {
      file_close(local.replay);
      local.replay = nullptr;
      settings.kissin_active = 0;
      *file_ended = true;
      return false;
    }
    local.block_from_port = false;
  } else {
    // A backend with no descriptor (none, a test's fake) is always asked:
    // nothing can tell when it has bytes.
    // A loop that never waits (busy with other work) sees no poll, so the
    // port is also tried when a few milliseconds passed since the last try.
    const std::int64_t now = clock_monotonic_ms();
    if (!local.port_readable && kiss_port_fd() >= 0 &&
        now - local.last_read_ms < port_retry_ms)
      return false;
    local.last_read_ms = now;
    n = serial_read(local.block, sizeof local.block);
    local.port_readable = n == sizeof local.block;
    if (n == 0) return false;
    follow_connection();
    local.block_from_port = true;
  }
  local.block_pos = 0;
  local.block_len = static_cast<int>(n);
  if (log != nullptr) {
    // One write and one flush per block keeps the log on disk without a
    // call per byte.
    std::fwrite(local.block, 1, n, log);
    std::fflush(log);
  }
  return true;
}

static void frame_complete() {
  frame_buf* f = frame_alloc(local.rx_count);
  if (f == nullptr) fatal_check("pbkiss", 203);
  frame_put(f, local.rx_buf, local.rx_count);
  queue_append(&rx_queue, f);
  if (rx_observer != nullptr) rx_observer(f);
  local.frame_added = true;
  // The closing FEND may also open the next frame (C0 a C0 b C0, as some
  // TNCs send back-to-back frames): wait in the frame state, where a second
  // FEND is an empty frame and skipped, so nothing is lost either way.
  local.rx_count = 0;
  local.rx_state = rx_st::in_frame;
  if (monitor != 0) show_frame(f);
}

// One byte through the decoder. true when the call must end: a frame is
// complete, or one was dropped.
static bool decode(std::uint8_t b) {
  switch (local.rx_state) {
    case rx_st::hunting:
      local.rx_count = 0;
      if (b == FEND) local.rx_state = rx_st::in_frame;
      return false;
    case rx_st::in_frame:
      if (b == FEND) {
        if (local.rx_count == 0) return false;  // empty frame: skipped
        frame_complete();
        return true;
      }
      if (b == FESC) {
        local.rx_state = rx_st::escaped;
        return false;
      }
      if (local.rx_count >= kiss_max) {
        local.rx_state = rx_st::hunting;  // oversize: dropped
        return true;
      }
      local.rx_buf[local.rx_count++] = b;
      return false;
    case rx_st::escaped: {
      if (b == FEND) {
        // A frame cut after FESC: the FEND still marks a frame boundary, so
        // the frame that follows is not lost with this one.
        local.rx_count = 0;
        local.rx_state = rx_st::in_frame;
        return true;
      }
      if (b != TFEND && b != TFESC) {
        local.rx_state = rx_st::hunting;  // invalid escape: dropped
        return true;
      }
      if (local.rx_count >= kiss_max) {
        local.rx_state = rx_st::hunting;
        return true;
      }
      local.rx_buf[local.rx_count++] = b == TFEND ? FEND : FESC;
      local.rx_state = rx_st::in_frame;
      return false;
    }
  }
  return false;
}

// The first of `p`..`end` that is FEND or FESC, or `end`: eight bytes at a
// time, a word of bytes xored with the special byte having a zero byte
// where it matched.
static const std::uint8_t* find_special(const std::uint8_t* p,
                                        const std::uint8_t* end) {
  constexpr std::uint64_t ones = 0x0101010101010101u;
  constexpr std::uint64_t highs = 0x8080808080808080u;
  while (end - p >= 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, 8);
    const std::uint64_t a = w ^ (ones * FEND);
    const std::uint64_t b = w ^ (ones * FESC);
    if ((((a - ones) & ~a) | ((b - ones) & ~b)) & highs) break;
    p += 8;
  }
  while (p < end && *p != FEND && *p != FESC) ++p;
  return p;
}

// What decode would do with the block's next bytes up to the first one it
// must look at, done in one go: hunting skips to the next FEND; in a frame
// a run of plain bytes is copied, and a run past kiss_max drops the frame
// at the byte that would not fit, as decode does.
static void skip_plain_bytes() {
  const std::uint8_t* const start = local.block + local.block_pos;
  const std::uint8_t* const end = local.block + local.block_len;
  if (local.rx_state == rx_st::hunting) {
    local.rx_count = 0;
    const void* fend =
        std::memchr(start, FEND, static_cast<std::size_t>(end - start));
    local.block_pos =
        fend == nullptr
            ? local.block_len
            : static_cast<int>(static_cast<const std::uint8_t*>(fend) -
                               local.block);
    return;
  }
  const std::uint8_t* const stop = find_special(start, end);
  const int run = static_cast<int>(stop - start);
  const int room = kiss_max - local.rx_count;
  if (run > room) {
    local.rx_state = rx_st::hunting;  // oversize: dropped
    local.block_pos += room + 1;
    return;
  }
  std::memcpy(local.rx_buf + local.rx_count, start,
              static_cast<std::size_t>(run));
  local.rx_count += run;
  local.block_pos += run;
}

void kiss_receive() {
  local.rx_moved = false;
  int waiting = queue_count(&rx_queue);
  if (waiting > rx_queue_limit) {
    // The consumers take a frame per pass, so there is work for the loop;
    // the bytes stay in the block, with the port or in the file.
    local.rx_moved = true;
    return;
  }
  // A replay of this hour's own log must not feed itself, whatever name
  // the replay was given ("./93110514.kss", a link): the files are compared.
  std::FILE* log = kiss_log();
  if (log != nullptr && settings.kissin_active != 0 &&
      file_same(log, local.replay))
    log = nullptr;
  // Decodes what the block holds, and one new block when it is used up,
  // until the bytes run out or more than rx_queue_limit frames wait.
  bool filled = false;
  for (;;) {
    if (local.block_pos >= local.block_len) {
      if (filled) return;
      bool file_ended = false;
      if (!fill_block(log, &file_ended)) {
        if (file_ended) local.rx_moved = true;
        return;
      }
      filled = true;
    }
    local.rx_moved = true;
    while (local.block_pos < local.block_len) {
      if (local.rx_state != rx_st::escaped) {
        skip_plain_bytes();
        if (local.block_pos >= local.block_len) break;
      }
      decode(local.block[local.block_pos++]);
      if (!local.frame_added) continue;
      local.frame_added = false;
      if (++waiting > rx_queue_limit) return;
    }
  }
}

// Drops the oldest waiting frames while tx_queue holds more than its
// limits, with one error line until a frame goes out again. The frame being
// sent is not on the queue and is never cut.
static void bound_tx_queue() {
  int frames = 0;
  long bytes = 0;
  for (void* r = tx_queue.head; r != nullptr; r = queue_next(r)) {
    ++frames;
    bytes += static_cast<const frame_buf*>(r)->length;
  }
  int dropped = 0;
  while (frames > tx_queue_frame_limit || bytes > tx_queue_byte_limit) {
    frame_buf* f = static_cast<frame_buf*>(queue_pop(&tx_queue));
    --frames;
    bytes -= f->length;
    frame_free(f);
    ++dropped;
  }
  if (dropped == 0 || local.drop_reported) return;
  local.drop_reported = true;
  std::printf("Error: TNC takes no frames, oldest dropped[%d]\n", dropped);
}

// The frame as KISS bytes: FEND, the bytes with FEND and FESC escaped, FEND.
static void encode_frame(const frame_buf* f) {
  std::vector<std::uint8_t>& out = local.tx_bytes;
  out.clear();
  out.reserve(static_cast<std::size_t>(f->length) * 2 + 2);
  out.push_back(FEND);
  for (int i = 0; i < f->length; ++i) {
    const std::uint8_t b = f->bytes()[i];
    if (b == FEND) {
      out.push_back(FESC);
      out.push_back(TFEND);
    } else if (b == FESC) {
      out.push_back(FESC);
      out.push_back(TFESC);
    } else {
      out.push_back(b);
    }
  }
  out.push_back(FEND);
}

void kiss_transmit() {
  local.tx_moved = false;
  bound_tx_queue();
  // BPQ takes every byte at once and is never asked.
  const bool ask = settings.bpq == 0;
  for (int step = 0; step < kiss_max; ++step) {
    follow_connection();
    switch (local.tx_state) {
      case tx_st::idle: {
        frame_buf* f = static_cast<frame_buf*>(queue_pop(&tx_queue));
        if (f == nullptr) return;
        local.tx_moved = true;
        if (monitor != 0) show_frame(f);
        if (settings.xmitok == 0) {
          frame_free(f);  // shown, never sent
          break;
        }
        local.tx_frame = f;
        encode_frame(f);
        local.tx_state = tx_st::sending;
        break;
      }
      case tx_st::sending:
        if (ask && !serial_tx_ready()) return;  // resumed by a later call
        serial_write(local.tx_bytes.data(), local.tx_bytes.size());
        local.tx_moved = true;
        local.tx_state = tx_st::draining;
        break;
      case tx_st::draining:
        // Kept until the port has handed every byte on: a connection lost
        // meanwhile sends it again whole.
        if (ask && serial_tx_blocked()) return;
        frame_free(local.tx_frame);
        local.tx_frame = nullptr;
        local.tx_state = tx_st::idle;
        local.drop_reported = false;
        return;
    }
  }
}

bool kiss_port_up() { return serial_port_up(); }

unsigned long kiss_port_connection() { return serial_connection(); }

int kiss_port_fd() {
  port_backend* b = port_current();
  return b != nullptr ? b->fd() : -1;
}

long kiss_port_wait_hint_ms() {
  port_backend* b = port_current();
  return b != nullptr ? b->wait_hint_ms() : -1;
}

bool kiss_busy() { return local.rx_moved || local.tx_moved; }

bool kiss_tx_waiting() {
  if (local.tx_state == tx_st::idle && tx_queue.head == nullptr) return false;
  // With xmitok off the frames are dropped, and BPQ never asks the port.
  if (settings.xmitok == 0 || settings.bpq != 0) return true;
  return serial_tx_ready();
}

bool kiss_port_blocked() { return serial_tx_blocked(); }

static void free_all(frame_queue* q) {
  while (void* r = queue_pop(q)) frame_free(static_cast<frame_buf*>(r));
}

void pbkiss_test_reset() {
  free_all(&rx_queue);
  free_all(&tx_queue);
  frame_free(local.tx_frame);
  if (local.replay != nullptr) file_close(local.replay);
  local = kiss_locals{};
}
