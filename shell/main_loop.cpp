// shell/main_loop.cpp: see main_loop.h.
#include "shell/main_loop.h"

#include <cstdio>

#include "ax25/ax25lnk.h"
#include "broadcast/checkpoint.h"
#include "broadcast/dl_files.h"
#include "broadcast/file_rx.h"
#include "broadcast/holes.h"
#include "broadcast/intake.h"
#include "broadcast/pass_log.h"
#include "broadcast/plrdir.h"
#include "broadcast/plrdirf.h"
#include "broadcast/rcvd.h"
#include "broadcast/rules.h"
#include "broadcast/slist.h"
#include "browser/listdir.h"
#include "framelib/pblib.h"
#include "log/plr_log.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/idle.h"
#include "platform/signals.h"
#include "requests/requests.h"
#include "settings/flags.h"
#include "settings/settings.h"
#include "shell/config.h"
#include "shell/status_file.h"
#include "terminal/plrterm.h"
#include "tnc/kiss_log.h"
#include "tnc/last_heard.h"
#include "tnc/pbkiss.h"
#include "upload/auto_upload.h"
#include "upload/plrupld.h"
#include "web/station_page.h"

namespace {
struct loop_locals {
  bool key_read = false;  // console_poll took a key in this pass
  // While frames flow, the keyboard is polled and the console flushed only
  // when this much time has passed since the last time (a syscall each);
  // a pass that finds nothing to do does both at once.
  std::int64_t last_console_ms = 0;
};
}  // namespace
static constinit loop_locals local{};

// How long a busy loop may leave the keyboard unread and the console
// unflushed.
constexpr std::int64_t console_interval_ms = 5;

static void toggle(std::uint8_t* flag) { *flag = *flag != 0 ? 0 : 1; }

void show_help() {
  std::printf("--- Help ----------------------\n");
  std::printf("Q       Quit\n");
  std::printf("D       Man Directory request\n");
  std::printf("Space   Man Message request\n");
  std::printf("U       Upload start\n");
  std::printf("I       Info\n");
  std::printf("S       Status\n");
  std::printf("L,V     List-Dir\n");
  std::printf("ctrl-V  Verbose mode\n");
  std::printf("ctrl-X  HexDump mode\n");
  std::printf("ctrl-H  Header mode\n");
  std::printf("ctrl-K  KissLog mode\n");
  std::printf("ctrl-A  Auto mode\n");
  std::printf("T       Terminal(AX.25 test)\n");
  std::printf("H       Help\n");
  std::printf("-------------------------------\n");
}

void show_status() {
  std::printf("--- Status -----------------------------------\n");
  // A single hole is the normal open end of the time line, not a gap.
  if (dir_holes.holes_count > 1)
    std::printf("DIR: (%d)", dir_holes.holes_count);
  else if (dir_up_to_date)
    std::printf("DIR: Up-To-Date");
  else
    std::printf("DIR: Old");
  if (settings.automode != 0)
    std::printf(" AUTO: Enable\n");
  else
    std::printf(" AUTO: Disabled\n");
  std::printf(
      "AX25:S%d,T1:%d,T2:%d,T3:%d,RETRY:%d,V(S):%d,V(R):%d,snd:%u,rcv:%u\n",
      ax25_link.state + 1, ax25_link.t1, ax25_link.t2, ax25_link.t3,
      ax25_link.retry, ax25_link.vs, ax25_link.vr,
      static_cast<unsigned>(ax25_link.snd_bytes),
      static_cast<unsigned>(ax25_link.rcv_bytes));
  auto_upload_status_line();
  std::printf("----------------------------------------------\n");
}

// Without a valid MYCALL every key that would transmit says so and does
// nothing: a frame must not go out under an empty or broken source address.
static bool may_transmit(const char* what) {
  if (mycall_valid()) return true;
  std::printf("Error: no valid MYCALL: %s.\n", what);
  return false;
}

void console_poll() {
  if (console_mode != 0) return;  // List-Dir or the terminal owns the keys
  if (!console_key_waiting()) return;
  int key = console_read_key();
  if (key < 0) return;
  local.key_read = true;
  switch (key & 0xFF) {
    case 'Q':
    case 'q':
      quit_requested = 1;
      break;
    case 'D':
    case 'd':
      if (may_transmit("no directory request")) man_dir_request = 1;
      break;
    case ' ':
      if (may_transmit("no message request")) man_msg_request = 1;
      break;
    case 'U':
    case 'u':
      if (may_transmit("no upload")) upload_request = 1;
      break;
    case 'I':
    case 'i':
      show_info();
      break;
    case 'S':
    case 's':
      show_status();
      break;
    case 'L':
    case 'l':
    case 'V':
    case 'v':
      console_mode = 1;
      break;
    case 'T':
    case 't':
      if (may_transmit("no terminal connection")) console_mode = 2;
      break;
    case 'H':
    case 'h':
    case '?':
      show_help();
      break;
    case 22:  // ctrl-V
      toggle(&settings.verbose);
      show_info();
      break;
    case 24:  // ctrl-X
      toggle(&settings.hex);
      show_info();
      break;
    case 8:  // ctrl-H, and Backspace
      toggle(&settings.headers);
      show_info();
      break;
    case 11:  // ctrl-K
      toggle(&settings.kisslog);
      show_info();
      kiss_log_switch(settings.kisslog != 0);
      break;
    case 1:  // ctrl-A
      if (settings.automode == 0 &&
          !may_transmit("automatic requests stay off"))
        break;
      toggle(&settings.automode);
      show_info();
      break;
    default:
      break;  // no command: ignored
  }
}

void start_hook() {
  dir_load();
  int n = slist_read();
  if (n == -1)
    std::printf("Error: slist.dat not found\n");
  else
    std::printf("read slist.dat %d status\n", n);
  dl_files_reconcile();
  rcvd_rates_compute();
  rules_load();
}

void stop_hook() {
  crc_report_flush();
  dir_save();
  file_rx_store_all();
  int n = slist_write();
  if (n == -1) {
    std::printf("Error: slist.dat write error\n");
    log_write("ERROR: slist.dat write error");
  } else {
    std::printf("write slist.dat %d status\n", n);
  }
  pass_log_finish();  // after the downloads were settled
}

// True when the pass did something, or left something the next pass can
// do, so that pass must come at once. A key that set a request counts as
// work in its pass; the request itself is taken up in the next. A frame
// waiting for a port that cannot take it is not work: the idle wait ends
// when the port becomes writable (or at its timeout, when the port is gone
// or CTS is down), not at once again and again.
static bool pass_did_work() {
  if (local.key_read || pass_work_done != 0) return true;
  if (rx_queue.head != nullptr) return true;
  return kiss_busy() || kiss_tx_waiting();
}

// The wait of a pass that found nothing to do: until the next deadline of
// whatever has one, -1 when only a key or a port byte can bring work.
static int idle_budget_ms() {
  long budget = -1;
  const auto take = [&budget](long ms) {
    if (ms >= 0 && (budget < 0 || ms < budget)) budget = ms;
  };
  take(kiss_port_wait_hint_ms());  // a reconnect attempt
  take(console_wait_hint_ms());    // a half-read escape sequence
  take(pass_log_wait_hint_ms());   // the end of a pass
  if (settings.status != 0) take(status_wait_hint_ms());
  take(station_page_wait_hint_ms());  // -1 while WEBDIR is not set
  // A key read ahead (a pipe gives several at once) wakes no poll; its
  // owner takes it in a coming pass.
  if (console_key_waiting()) take(console_interval_ms);
  return static_cast<int>(budget);
}

// The console's turn in a pass: always when the pass before found nothing
// to do, else at most every console_interval_ms.
static bool console_due(bool was_idle) {
  const std::int64_t now = clock_monotonic_ms();
  if (!was_idle && now - local.last_console_ms < console_interval_ms)
    return false;
  local.last_console_ms = now;
  return true;
}

// Every received frame, as it is queued: the pass log, and the last frame
// heard that the status file and the station page show.
static void frame_heard(const frame_buf* f) {
  pass_log_heard(f);
  last_heard_note(f);
}

void main_loop() {
  log_open();
  rx_observer = frame_heard;
  kiss_open();
  start_hook();
  station_page_start();
  ax25_init();
  std::printf("\nPelorin Start!!!(Help=?,H)\n");
  console_flush();

  const bool transmit = mycall_valid();
  bool was_idle = true;
  for (;;) {
    local.key_read = false;
    pass_work_done = 0;
    const bool console_turn = console_due(was_idle);
    if (console_turn) console_poll();
    // A frame still at the head after the consumers is nobody's. One
    // that only reached the head during the pass is offered again next pass.
    void* head = rx_queue.head;
    auto_upload_watch();
    bcast_intake();
    request_poll();
    auto_upload_intake();
    // Without a callsign of its own the station has no link to answer on.
    if (transmit) ax25_poll();
    if (head != nullptr && rx_queue.head == head)
      frame_free(static_cast<frame_buf*>(queue_pop(&rx_queue)));
    kiss_receive();
    kiss_transmit();
    listdir_poll();
    terminal_poll();
    auto_upload_poll();
    upload_poll();
    // Downloads' disk work (gathered writes, finished files made .dl), then
    // the timed saves of what reception holds.
    file_rx_settle(rx_queue.head != nullptr);
    checkpoint_poll();
    pass_log_poll();

    if (signal_log_reopen_take()) log_reopen();
    if (signal_quit_pending()) quit_requested = 1;
    if (quit_requested != 0) break;
    was_idle = !pass_did_work();
    if (settings.status != 0) status_poll(!was_idle);
    station_page_poll(!was_idle);
    if (console_turn || was_idle) console_flush();
    if (was_idle) {
      // The one-second tick only while the link's timers or a save that
      // waits for its time need it.
      const bool tick = ax25_timers_running() || checkpoint_waiting();
      const int r = idle_wait(idle_budget_ms(), tick, kiss_port_fd(),
                              kiss_port_blocked());
      if ((r & idle_port) != 0) kiss_port_readable();
    }
  }
  console_flush();

  stop_hook();
  if (settings.status != 0) status_write_now("stopped");
  station_page_write_now();
  kiss_close();
  log_close();
  console_flush();
}
