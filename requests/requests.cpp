// requests/requests.cpp: see requests.h.
#include "requests/requests.h"

#include <cstdio>
#include <cstring>

#include "broadcast/file_rx.h"
#include "broadcast/holes.h"
#include "broadcast/pass_log.h"
#include "broadcast/plrdir.h"
#include "broadcast/plrdirf.h"
#include "broadcast/slist.h"
#include "framelib/pblib.h"
#include "log/plr_log.h"
#include "platform/clock.h"
#include "settings/flags.h"
#include "settings/settings.h"
#include "tnc/pbkiss.h"
#include "wire/ax25_frame.h"

namespace {
struct request_locals {
  std::uint8_t auto_request_due = 0;
  std::uint32_t requested_file_id = 0;
  std::int16_t rescode = 0;
  // Automatic fills that bring no new header wait longer each time.
  std::int64_t fill_wait = 0;     // seconds; 0 while fills bring headers
  std::int64_t next_fill_at = 0;  // clock second before which none is sent
  int headers_at_fill = -1;       // dir_count() when the last one was sent
};
}  // namespace
static constinit request_locals local{};

constexpr std::uint8_t PID_DIR = ax25_frame::PID_DIR;
constexpr std::uint8_t PID_FILE = ax25_frame::PID_FILE;
constexpr std::uint8_t PID_TEXT = ax25_frame::PID_NONE;
constexpr std::uint8_t UI = ax25_frame::UI;
constexpr std::uint8_t PF_BIT = ax25_frame::PF;
constexpr int header_bytes = ax25_frame::header_length;
constexpr int max_holes = 10;
constexpr std::uint16_t block_size = 244;
constexpr int dir_fill_capacity = header_bytes + 3 + max_holes * 8;  // 100
constexpr int file_req_capacity = header_bytes + 7 + max_holes * 5;  // 74
constexpr std::uint32_t max_range_length = 0x7FFF;
constexpr int max_ranges = 10;
constexpr std::int64_t first_fill_wait = 30;  // seconds
constexpr std::int64_t longest_fill_wait = 600;

// PBLIST with SSID 0: shifted characters, the SSID octet's reserved bits set
// as usual (addr_compare looks at the SSID only).
constexpr ax25_addr pblist_addr = {
    {'P' << 1, 'B' << 1, 'L' << 1, 'I' << 1, 'S' << 1, 'T' << 1, 0x60}};

static void put_le(frame_buf *f, std::uint32_t value, int count) {
  std::uint8_t b[4];
  for (int i = 0; i < count; ++i)
    b[i] = static_cast<std::uint8_t>(value >> (8 * i));
  frame_put(f, b, count);
}

// KISS data frame on port 0 (the TNC's port number is not applied to
// requests), then a UI frame from mycall to bdcstcall. The SSID octets carry
// the SSID alone, the source also the extension bit that ends the addresses.
static void put_request_header(frame_buf *f, std::uint8_t pid) {
  std::uint8_t h[header_bytes];
  ax25_addr dst;
  ax25_addr src;
  addr_copy(&dst, &settings.bdcstcall_addr);
  addr_copy(&src, &settings.mycall_addr);
  src.b[ax25_frame::ssid_at] |= 0x01;
  h[ax25_frame::kiss_at] = 0x00;
  std::memcpy(h + ax25_frame::dest_at, dst.b, 7);
  std::memcpy(h + ax25_frame::source_at, src.b, 7);
  h[ax25_frame::control_at] = UI;
  h[ax25_frame::pid_at] = pid;
  frame_put(f, h, header_bytes);
}

std::uint32_t pick_request_file() {
  int i = slist_find_mark(mark_priority);
  if (i < 0) i = slist_find_mark(mark_auto);
  if (i < 0) return 0;
  slist_rec r;
  slist_get(i, &r);
  return r.file_id;
}

bool send_dir_fill_request() {
  if (!mycall_valid()) return false;
  frame_buf *f = frame_alloc(dir_fill_capacity);
  if (f == nullptr) return false;
  put_request_header(f, PID_DIR);
  put_le(f, 0x10, 1);
  put_le(f, block_size, 2);
  int n = 0;
  for (void *p = dir_holes.holes.head; p != nullptr && n < max_holes;
       p = queue_next(p), ++n) {
    const hole *h = static_cast<const hole *>(p);
    put_le(f, h->first, 4);
    put_le(f, h->last, 4);
  }
  queue_append(&tx_queue, f);
  pass_log_request_sent();
  char text[64];
  std::snprintf(text, sizeof text, "Directory fill request (holes: %d).", n);
  log_write(text);
  return true;
}

bool send_file_request(std::uint32_t file_id) {
  if (!mycall_valid()) return false;
  holes_record *r = holes_new();
  if (r == nullptr) return false;
  // A hole list cut short by exhausted memory would ask for too little.
  if (file_rx_holes(file_id, r, nullptr) < 0) {
    holes_free(r);
    return false;
  }
  frame_buf *f = frame_alloc(file_req_capacity);
  if (f == nullptr) {
    holes_free(r);
    return false;
  }
  put_request_header(f, PID_FILE);
  put_le(f, 0x12, 1);
  put_le(f, file_id, 4);
  put_le(f, block_size, 2);

  // The header bytes the directory already holds are not asked for again.
  std::uint32_t known_header = 0;
  const int d = dir_find(file_id);
  if (d >= 0) {
    dir_entry e;
    dir_get(d, &e);
    known_header = e.pfh_length;
  }
  int n = 0;
  int ranges = 0;
  for (void *p = r->holes.head; p != nullptr && n < max_holes;
       p = queue_next(p), ++n) {
    const hole *h = static_cast<const hole *>(p);
    // Offsets travel in 24 bits: an open end 0xFFFFFFFF becomes 0xFFFFFF.
    std::uint32_t start = h->first & 0xFFFFFF;
    const std::uint32_t end = h->last & 0xFFFFFF;
    if (start == 0 && d >= 0) start = known_header;
    // A range carries at most 32767 bytes: a longer hole goes out as
    // consecutive ranges, as many as the ten of the frame allow, so that it
    // is asked for whole in one request.
    while (start <= end && ranges < max_ranges) {
      std::uint32_t length = end - start + 1;
      if (length > max_range_length) length = max_range_length;
      put_le(f, start, 3);
      put_le(f, length, 2);
      start += length;
      ++ranges;
    }
  }
  queue_append(&tx_queue, f);
  pass_log_request_sent();
  holes_free(r);
  char text[64];
  std::snprintf(text, sizeof text, "Message %lx request (ranges: %d).",
                static_cast<unsigned long>(file_id), ranges);
  log_write(text);
  return true;
}

// True when `f` is a UI frame with information, from the satellite's
// broadcast callsign to `dest`, on the configured KISS port.
static bool frame_is_from_satellite_to(const frame_buf *f,
                                       const ax25_addr *dest) {
  if (f->length <= header_bytes) return false;
  const std::uint8_t *b = f->bytes();
  if (b[ax25_frame::kiss_at] != settings.tncid * 16) return false;
  ax25_addr to;
  ax25_addr from;
  std::memcpy(to.b, b + ax25_frame::dest_at, 7);
  std::memcpy(from.b, b + ax25_frame::source_at, 7);
  if (addr_compare(&to, dest) != 0) return false;
  if (addr_compare(&from, &settings.bdcstcall_addr) != 0) return false;
  return (b[ax25_frame::control_at] & ~PF_BIT) == UI;
}

static bool text_starts(const std::uint8_t *p, int n, const char *s) {
  const int k = static_cast<int>(std::strlen(s));
  return n >= k && std::memcmp(p, s, static_cast<std::size_t>(k)) == 0;
}

// "NO " answer code: blanks and tabs, an optional sign, digits. Kept within
// 16 bits by saturating, so that an absurd code never reads as -1 or -2.
static std::int16_t read_code(const std::uint8_t *p, int n) {
  int i = 0;
  while (i < n && (p[i] == ' ' || p[i] == '\t')) ++i;
  bool negative = false;
  if (i < n && (p[i] == '+' || p[i] == '-')) negative = p[i++] == '-';
  long v = 0;
  while (i < n && p[i] >= '0' && p[i] <= '9') {
    if (v < 100000) v = v * 10 + (p[i] - '0');
    ++i;
  }
  if (negative) v = -v;
  if (v > 32767) v = 32767;
  if (v < -32768) v = -32768;
  return static_cast<std::int16_t>(v);
}

int take_request_reply() {
  frame_buf *f = static_cast<frame_buf *>(queue_pop(&rx_queue));
  if (f == nullptr) return -1;
  if (!frame_is_from_satellite_to(f, &settings.mycall_addr)) {
    queue_push_front(&rx_queue, f);
    return -1;
  }
  const std::uint8_t *info = f->bytes() + header_bytes;
  const int n = f->length - header_bytes;
  if (f->bytes()[ax25_frame::pid_at] == PID_FILE) {
    if (text_starts(info, n, "OK ")) {
      local.rescode = 0;
      pass_log_answer(true);
    } else if (text_starts(info, n, "NO ")) {
      local.rescode = read_code(info + 3, n - 3);
      pass_log_answer(false);
    }
  }
  frame_free(f);
  return 0;
}

// A plain substring search that stays inside the field.
static bool field_contains(const std::uint8_t *p, int n, const char *s) {
  const int k = static_cast<int>(std::strlen(s));
  if (k == 0) return true;
  for (int i = 0; i + k <= n; ++i)
    if (std::memcmp(p + i, s, static_cast<std::size_t>(k)) == 0) return true;
  return false;
}

int take_pb_list() {
  frame_buf *f = static_cast<frame_buf *>(queue_pop(&rx_queue));
  if (f == nullptr) return -1;
  if (!frame_is_from_satellite_to(f, &pblist_addr)) {
    queue_push_front(&rx_queue, f);
    return -1;
  }
  const std::uint8_t *info = f->bytes() + header_bytes;
  const int n = f->length - header_bytes;
  // Older satellites write "PB: "; current servers write "PB " (then the
  // calls or "Empty.", sometimes ending in a NUL).
  if (f->bytes()[ax25_frame::pid_at] == PID_TEXT &&
      (text_starts(info, n, "PB: ") || text_starts(info, n, "PB "))) {
    local.auto_request_due = field_contains(info, n, settings.mycall) ? 0 : 1;
  }
  frame_free(f);
  return 0;
}

// Asks for the chosen file; returns false when there is none. Downloads
// that are finished but not yet made durable are finished first, so that
// their marks say downloaded and none of them is asked for again.
static bool request_chosen_file(bool manual) {
  file_rx_finish();
  local.requested_file_id = pick_request_file();
  if (local.requested_file_id == 0) return false;
  const auto id = static_cast<unsigned long>(local.requested_file_id);
  if (monitor) {
    if (manual)
      std::printf("Man: Message %lx request\n", id);
    else
      std::printf("Auto: Message %lx request\n", id);
  }
  (void)send_file_request(local.requested_file_id);
  local.rescode = 0;
  return true;
}

static void report_rescode() {
  if (local.rescode == 0) return;
  if (local.rescode == -2) {
    if (monitor)
      std::printf("Error: message %lx not exist\n",
                  static_cast<unsigned long>(local.requested_file_id));
    if (local.requested_file_id != 0) {
      (void)slist_set_mark(local.requested_file_id, mark_not_on_satellite);
      local.requested_file_id = 0;
    }
  } else if (local.rescode == -1) {
    if (monitor) std::printf("Error: queue full\n");
  } else {
    if (monitor) std::printf("Error: rescode=%d\n", local.rescode);
  }
  local.rescode = 0;
}

// True when an automatic directory fill may go now. The channel is shared by
// every station: while fills bring no new header (a satellite that never
// marks its newest entry can never look complete), each waits twice as long
// as the one before, up to ten minutes; a new header ends the waiting.
static bool fill_may_go() {
  const int headers = dir_count();
  if (local.headers_at_fill >= 0 && headers > local.headers_at_fill) {
    local.fill_wait = 0;
    local.next_fill_at = 0;
  }
  const std::int64_t now = clock_now();
  if (now < local.next_fill_at) return false;
  if (local.headers_at_fill >= 0 && headers <= local.headers_at_fill) {
    local.fill_wait =
        local.fill_wait == 0 ? first_fill_wait : local.fill_wait * 2;
    if (local.fill_wait > longest_fill_wait)
      local.fill_wait = longest_fill_wait;
  }
  local.headers_at_fill = headers;
  local.next_fill_at = now + local.fill_wait;
  return true;
}

void request_poll() {
  // Nothing goes out under an empty or broken source address (the keys
  // say so; a flag set otherwise is dropped here).
  if (!mycall_valid()) man_dir_request = man_msg_request = 0;
  if (man_dir_request) {
    man_dir_request = 0;
    // The user asks: automatic fills go back to their normal pace.
    local.fill_wait = 0;
    local.next_fill_at = 0;
    local.headers_at_fill = -1;
    if (monitor) std::printf("Man: Requesting Directory Fill\n");
    (void)send_dir_fill_request();
    local.rescode = 0;
  }
  if (man_msg_request) {
    man_msg_request = 0;
    if (!request_chosen_file(true) && monitor)
      std::printf("Man: request message not found.\n");
  }
  // Automatic requests need a callsign to send them under.
  if (settings.automode && mycall_valid()) {
    (void)take_pb_list();
    if (local.auto_request_due) {
      local.auto_request_due = 0;
      // An empty time line has nothing left to ask for.
      if (!request_chosen_file(false) && !dir_up_to_date &&
          dir_holes.holes_count > 0 && fill_may_go()) {
        if (monitor) std::printf("Auto: Request Directory Fill\n");
        (void)send_dir_fill_request();
        local.rescode = 0;
      }
    }
  }
  (void)take_request_reply();
  report_rescode();
}

requests_state requests_test_state() {
  return {local.auto_request_due != 0, local.requested_file_id, local.rescode};
}

void requests_test_reset() { local = request_locals{}; }
