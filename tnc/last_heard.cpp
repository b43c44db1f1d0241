// tnc/last_heard.cpp: see last_heard.h.
#include "tnc/last_heard.h"

#include "platform/clock.h"
#include "wire/ax25_frame.h"

// Keeps one record of the newest frame long enough to hold a source address; each accepted frame
// overwrites all its fields, and readers get a copy.
static constinit last_heard_info local{};

void last_heard_note(const frame_buf* f) {
  if (f == nullptr || f->length < ax25_frame::source_at + 7) return;
  addr_to_callsign(
      reinterpret_cast<const ax25_addr*>(f->bytes() + ax25_frame::source_at),
      local.from);
  local.heard = true;
  local.time = clock_now();
}

last_heard_info last_heard() { return local; }

void last_heard_test_reset() { local = last_heard_info{}; }
