// upload/auto_upload.h: uploads without a key when the BBS is open. The
// satellite's BBS tells its state in UI frames to BBSTAT ("Open ABCD: " and
// the callsigns connected, a blank in place of each letter taken); with
// `autoupload` on, waiting files go up when the BBS was heard open with room
// within the last minute and a directory broadcast was heard this pass.
// At most one attempt runs at a time; an attempt after which a file still
// waits (a failure or a refusal) makes the next wait longer, doubling from
// 1 minute to 30.
#pragma once

#include <cstddef>
#include <cstdint>

// The BBS state as last heard.
struct bbs_state {
  bool heard = false;         // a BBSTAT frame was heard at all
  bool open = false;          // its text began "Open "
  int slots = 0;              // places in the letter field ("ABCD": 4)
  int connected = 0;          // callsigns after the colon
  std::int64_t heard_at = 0;  // clock_now() when heard
  char text[64] = "";         // the text as heard, made safe to show
};

// Parses the information field of a BBSTAT frame into `out` (heard_at left
// alone). "Open ABCD: " is open with 4 slots and none connected;
// "Open AB D: AC2CZ" open, 4 slots, one connected; any other text closed.
// false (and `out` unchanged) for an empty field.
bool bbs_state_parse(const std::uint8_t* info, std::size_t length,
                     bbs_state* out);

// Open with room: fewer stations connected than its letters allow.
[[nodiscard]] bool bbs_has_room(const bbs_state& s);

// What the decision looks at, all at `now` (seconds).
struct auto_upload_view {
  bbs_state bbs;
  bool dir_heard_this_pass = false;
  bool upload_idle = false;    // no connection running
  bool files_waiting = false;  // a *.OUT or *.PUL in the folder
  std::int64_t now = 0;
  std::int64_t next_try = 0;  // no attempt before this
};

// The BBS state counts for this long after it was heard.
inline constexpr std::int64_t bbs_state_fresh_s = 60;
// The waits after a failed attempt.
inline constexpr std::int64_t auto_upload_first_wait_s = 60;
inline constexpr std::int64_t auto_upload_longest_wait_s = 1800;

// True when an attempt should start now.
[[nodiscard]] bool auto_upload_due(const auto_upload_view& v);

// The wait after a failed attempt that followed a wait of `previous` (0 for
// none): 60, 120, 240 ... at most 1800.
[[nodiscard]] std::int64_t auto_upload_next_wait(std::int64_t previous);

// Main-loop steps. auto_upload_watch: peeks at the head of rx_queue before
// broadcast intake and notes a directory broadcast (PID 0xBD to QST-1 from
// bdcstcall). auto_upload_intake: takes the head when it is a UI frame to
// BBSTAT from bbscall and keeps the state (0 taken, -1 not). auto_upload_poll:
// with autoupload on and a valid mycall, sets upload_request when due and
// follows the attempt to its end.
void auto_upload_watch();
int auto_upload_intake();
void auto_upload_poll();

// The line of the status block: "BBS: Open ABCD: (0 of 4) 12s ago",
// "BBS: not heard".
void auto_upload_status_line();

[[nodiscard]] const bbs_state& auto_upload_bbs();
void auto_upload_test_reset();
