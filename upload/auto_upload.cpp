// upload/auto_upload.cpp: see auto_upload.h.
#include "upload/auto_upload.h"

#include <cstdio>
#include <cstring>

#include "framelib/pblib.h"
#include "log/plr_log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "settings/flags.h"
#include "settings/settings.h"
#include "tnc/pbkiss.h"
#include "upload/plrupld.h"
#include "wire/ax25_frame.h"

namespace {
// Decides when waiting files are uploaded without a key press, from what is heard on rx_queue. The
// watch step stamps dir_heard_at, the intake step fills bbs, and the poll step weighs both against
// the clock and raises upload_request. These steps share this one record, and both listening steps
// look only at the queue's head, so they must run before another consumer takes that frame. After
// raising a request, poll follows it until the upload is idle, then sets the next wait by whether
// files remain.
struct auto_upload_locals {
  bbs_state bbs{};
  std::int64_t dir_heard_at = 0;  // 0: no directory broadcast yet
  std::int64_t next_try = 0;
  std::int64_t wait = 0;    // the last wait after a failure, 0 none
  bool attempting = false;  // upload_request set by this module
};
}  // namespace
static constinit auto_upload_locals local{};

// A pass ends after this much silence: a directory heard earlier belongs
// to another pass.
constexpr std::int64_t pass_gap_s = 300;

bool bbs_state_parse(const std::uint8_t* info, std::size_t length,
                     bbs_state* out) {
  if (length == 0) return false;
  // Working on a copy carries heard_at over and leaves the caller's state whole until the parse is
  // done.
  bbs_state s = *out;
  s.heard = true;
  std::size_t n = 0;
  // The n + 1 bound keeps one place for the terminator, so at most 63 characters are stored.
  for (std::size_t i = 0; i < length && n + 1 < sizeof s.text; ++i) {
    const std::uint8_t c = info[i];
    if (c == '\r' || c == '\n') break;
    s.text[n++] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
  }
  s.text[n] = '\0';
  s.open = false;
  s.slots = 0;
  s.connected = 0;
  const char* colon = std::strchr(s.text, ':');
  if (std::strncmp(s.text, "Open ", 5) == 0 && colon != nullptr) {
    s.open = true;
    // The width between "Open " and the colon is counted, blanks included: in "Open AB D:" the
    // colon is at index 9, and 9 - 5 gives 4 slots.
    s.slots = static_cast<int>(colon - (s.text + 5));
    bool in_word = false;
    for (const char* p = colon + 1; *p != '\0'; ++p) {
      const bool space = *p == ' ';
      // Counts where words begin, so repeated or trailing blanks add no station.
      if (!space && !in_word) ++s.connected;
      in_word = !space;
    }
  }
  *out = s;
  return true;
}

bool bbs_has_room(const bbs_state& s) {
  return s.heard && s.open && s.connected < s.slots;
}

bool auto_upload_due(const auto_upload_view& v) {
  if (!v.upload_idle || !v.files_waiting || !v.dir_heard_this_pass)
    return false;
  if (!bbs_has_room(v.bbs)) return false;
  // A state exactly 60 seconds old still counts. One stamped later than now, as after the clock
  // was set back, is refused.
  if (v.now - v.bbs.heard_at > bbs_state_fresh_s || v.now < v.bbs.heard_at)
    return false;
  return v.now >= v.next_try;
}

std::int64_t auto_upload_next_wait(std::int64_t previous) {
  if (previous <= 0) return auto_upload_first_wait_s;
  // The doubling runs 60, 120, 240, 480, 960; the next result, 1920, is cut to 1800.
  const std::int64_t w = previous * 2;
  return w > auto_upload_longest_wait_s ? auto_upload_longest_wait_s : w;
}

// The UI frame at the head of rx_queue with `dest`, or nullptr.
static frame_buf* head_ui_to(const ax25_addr& dest) {
  // The frame is only looked at and stays queued; a caller that wants it must pop it.
  auto* f = static_cast<frame_buf*>(rx_queue.head);
  if (f == nullptr || f->length < ax25_frame::header_length) return nullptr;
  // The mask clears bit 0x10, the AX.25 poll/final bit, so a UI frame matches with it set or
  // clear.
  if ((f->bytes()[ax25_frame::control_at] & 0xEF) != ax25_frame::UI)
    return nullptr;
  // The high four bits of the KISS byte carry the TNC number: with tncid 1, a byte of 0x10 passes
  // and 0x00 does not.
  if ((f->bytes()[ax25_frame::kiss_at] >> 4) != settings.tncid) return nullptr;
  const auto* d =
      reinterpret_cast<const ax25_addr*>(f->bytes() + ax25_frame::dest_at);
  if (addr_compare(d, &dest) != 0) return nullptr;
  return f;
}

void auto_upload_watch() {
  ax25_addr qst{};
  callsign_to_addr("QST-1", &qst);
  frame_buf* f = head_ui_to(qst);
  if (f == nullptr || f->length <= ax25_frame::pid_at) return;
  const auto* src =
      reinterpret_cast<const ax25_addr*>(f->bytes() + ax25_frame::source_at);
  if (addr_compare(src, &settings.bdcstcall_addr) != 0) return;
  if (f->bytes()[ax25_frame::pid_at] == 0xBD) local.dir_heard_at = clock_now();
}

int auto_upload_intake() {
  ax25_addr bbstat{};
  callsign_to_addr("BBSTAT", &bbstat);
  frame_buf* f = head_ui_to(bbstat);
  if (f == nullptr) return -1;
  // Only the BBS itself tells its state.
  ax25_addr bbs{};
  if (!callsign_fits(settings.bbscall)) return -1;
  callsign_to_addr(settings.bbscall, &bbs);
  const auto* src =
      reinterpret_cast<const ax25_addr*>(f->bytes() + ax25_frame::source_at);
  if (addr_compare(src, &bbs) != 0) return -1;
  // Popped only after every check has passed, so a return of -1 leaves the head for other
  // consumers. From here the frame belongs to this function, which must free it.
  static_cast<void>(queue_pop(&rx_queue));
  // A frame without an information field is still consumed, but neither the state nor heard_at
  // changes, so it does not make an old state fresh.
  if (f->length > ax25_frame::info_at &&
      bbs_state_parse(f->bytes() + ax25_frame::info_at,
                      static_cast<std::size_t>(f->length - ax25_frame::info_at),
                      &local.bbs))
    local.bbs.heard_at = clock_now();
  frame_free(f);
  pass_work_done = 1;
  return 0;
}

static bool files_waiting() {
  return !file_search("*.PUL", 1).empty() || !file_search("*.OUT", 1).empty();
}

void auto_upload_poll() {
  // Handled before the autoupload check, so an attempt already begun is followed to its end even
  // if the setting is switched off meanwhile.
  if (local.attempting) {
    if (upload_request != 0 || upload_state != 0) return;
    local.attempting = false;
    // The outcome is judged by the folder, not by a result code: any file still there, even one
    // added during the upload, lengthens the wait.
    if (files_waiting()) {
      local.wait = auto_upload_next_wait(local.wait);
      local.next_try = clock_now() + local.wait;
      char line[96];
      std::snprintf(line, sizeof line,
                    "Auto upload: a file still waits; next try in %llds",
                    static_cast<long long>(local.wait));
      if (monitor != 0) std::printf("%s\n", line);
      log_write(line);
    } else {
      // Clearing the wait makes the next failure start again at 60 seconds.
      local.wait = 0;
      local.next_try = 0;
    }
    return;
  }
  if (settings.autoupload == 0 || !mycall_valid()) return;
  const std::int64_t now = clock_now();
  auto_upload_view v;
  v.bbs = local.bbs;
  // The zero test keeps "never heard" from passing as a time. A directory heard at 1000 counts up
  // to and including 1300.
  v.dir_heard_this_pass =
      local.dir_heard_at != 0 && now - local.dir_heard_at <= pass_gap_s;
  v.upload_idle = upload_state == 0 && upload_request == 0;
  v.now = now;
  v.next_try = local.next_try;
  // The folder is searched only when everything else says go.
  v.files_waiting = true;
  // The placeholder true lets auto_upload_due judge the other conditions first; the short circuit
  // then skips the file search on passes that would not start anyway.
  if (!auto_upload_due(v) || !files_waiting()) return;
  if (monitor != 0) std::printf("Auto upload: BBS open, starting\n");
  log_write("Auto upload: BBS open, starting");
  upload_request = 1;
  local.attempting = true;
  pass_work_done = 1;
}

void auto_upload_status_line() {
  const bbs_state& s = local.bbs;
  if (!s.heard) {
    std::printf("BBS: not heard\n");
    return;
  }
  const long long ago = static_cast<long long>(clock_now() - s.heard_at);
  if (s.open)
    std::printf("BBS: %s (%d of %d) %llds ago\n", s.text, s.connected, s.slots,
                ago);
  else
    std::printf("BBS: %s (closed) %llds ago\n", s.text, ago);
}

const bbs_state& auto_upload_bbs() { return local.bbs; }

void auto_upload_test_reset() { local = auto_upload_locals{}; }
