// tnc/last_heard.h: the last frame the TNC delivered: when, and from whom.
// The status file and the station page show it.
#pragma once

#include <cstdint>

#include "framelib/pblib.h"

struct last_heard_info {
  bool heard = false;     // a frame has come since the start
  std::int64_t time = 0;  // its calendar time (clock_now)
  char from[10] = "";     // its source callsign, "CALL-SSID"
};

// Notes a received frame (one with at least a destination and a source).
void last_heard_note(const frame_buf* f);
[[nodiscard]] last_heard_info last_heard();

void last_heard_test_reset();
