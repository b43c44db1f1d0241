// shell/status_file.h: status.json, the station's state for scripts and web
// pages, kept while the STATUS setting is on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "framelib/pblib.h"

// `n` bytes from outside as the inside of a JSON string: '"' and '\' with a
// backslash, every control byte (0x00..0x1F, 0x7F) as \u00XX, valid UTF-8
// kept, and each byte that is not part of a valid UTF-8 sequence as \ufffd.
[[nodiscard]] std::string json_escape(const char* bytes, std::size_t n);
[[nodiscard]] std::string json_escape(const std::string& s);

// "last_frame" is what tnc/last_heard noted.
// Called once a pass of the main loop (`worked`: the pass did something).
// At most once a second after work it looks at the state; a change of the
// program, TNC or link state, the pass, the directory size, the downloads
// open, the outbox or the errors writes status.json at once, any other
// change (a frame, a percentage) at most once every 5 s. Written to a
// temporary file and renamed over status.json, so a reader never sees half
// of one.
void status_poll(bool worked);
// Milliseconds until status_poll has something due; -1 when nothing is.
[[nodiscard]] long status_wait_hint_ms();
// Writes the file now with "program": `program_state` ("running",
// "stopped").
void status_write_now(const char* program_state);

// The JSON text as it would be written now.
[[nodiscard]] std::string status_text(const char* program_state);

void status_test_reset();
