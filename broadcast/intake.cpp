// broadcast/intake.cpp: see intake.h.
#include "broadcast/intake.h"

#include <cstdio>

#include "broadcast/file_rx.h"
#include "broadcast/plrdir.h"
#include "platform/clock.h"
#include "settings/flags.h"
#include "settings/settings.h"
#include "tnc/pbkiss.h"
#include "wire/ax25_frame.h"

static constexpr std::uint8_t pid_directory = ax25_frame::PID_DIR;
static constexpr std::uint8_t pid_file = ax25_frame::PID_FILE;
static constexpr std::uint8_t control_ui = ax25_frame::UI;
static constexpr std::uint8_t control_poll_final = ax25_frame::PF;
static constexpr int info_start = ax25_frame::info_at;
static constexpr int crc_bytes = ax25_frame::crc_bytes;

namespace {
struct intake_state {
  std::uint16_t crc_errors = 0;  // never reset while the program runs
  // A flood of damaged frames shows as a line now and then, not one each:
  // the count is printed at the first error, then at most every
  // crc_line_seconds, and at the end when errors since the last line were
  // not shown.
  bool line_shown = false;
  std::int64_t line_second = 0;  // clock second of the last line
  int not_shown = 0;             // errors counted since that line
};
}  // namespace

static constinit intake_state local{};

static constexpr std::int64_t crc_line_seconds = 10;

static void count_crc_error() {
  ++local.crc_errors;
  const std::int64_t now = clock_now();
  if (local.line_shown && now >= local.line_second &&
      now - local.line_second < crc_line_seconds) {
    ++local.not_shown;
    return;
  }
  std::printf("Error: CRC error[%d]\n", static_cast<int>(local.crc_errors));
  local.line_shown = true;
  local.line_second = now;
  local.not_shown = 0;
}

void crc_report_flush() {
  if (local.not_shown == 0) return;
  std::printf("Error: CRC error[%d]\n", static_cast<int>(local.crc_errors));
  local.line_second = clock_now();
  local.not_shown = 0;
}

// QST-1: "QST" shifted, blank padding, SSID 1.
static constexpr ax25_addr qst_1{
    {'Q' << 1, 'S' << 1, 'T' << 1, 0x40, 0x40, 0x40, 0x60 | (1 << 1)}};

static bool is_broadcast_candidate(const frame_buf* f) {
  if (f->length <= info_start) return false;
  const std::uint8_t* b = f->bytes();
  if (b[ax25_frame::kiss_at] != static_cast<std::uint8_t>(settings.tncid << 4))
    return false;
  const auto* dest =
      reinterpret_cast<const ax25_addr*>(b + ax25_frame::dest_at);
  const auto* source =
      reinterpret_cast<const ax25_addr*>(b + ax25_frame::source_at);
  if (addr_compare(dest, &qst_1) != 0) return false;
  if (addr_compare(source, &settings.bdcstcall_addr) != 0) return false;
  return (b[ax25_frame::control_at] & ~control_poll_final) == control_ui;
}

int bcast_intake() {
  auto* f = static_cast<frame_buf*>(queue_pop(&rx_queue));
  if (f == nullptr) return -1;
  if (!is_broadcast_candidate(f)) {
    queue_push_front(&rx_queue, f);
    return -1;
  }
  // The CRC comes before the PID: a damaged broadcast is dropped whatever
  // its PID says. A frame with fewer than two bytes after the PID cannot hold
  // a CRC and fails here too.
  if (frame_check_crc(f->bytes(), f->length) == 0) {
    if (monitor) count_crc_error();
    frame_free(f);
    return 0;
  }
  const std::uint8_t* info = f->bytes() + info_start;
  const int info_length = f->length - info_start - crc_bytes;
  switch (f->bytes()[ax25_frame::pid_at]) {
    case pid_directory:
      dir_bcast_handle(info, info_length);
      break;
    case pid_file:
      file_bcast_handle(info, info_length);
      break;
    default:
      queue_push_front(&rx_queue, f);
      return -1;
  }
  frame_free(f);
  return 0;
}

void intake_test_reset() { local = intake_state{}; }
