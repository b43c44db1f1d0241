// broadcast/pass_log.h: passes of the satellite over the station, counted
// and summed up when each ends.
#pragma once

#include <cstdint>
#include <string>

#include "framelib/pblib.h"

// A pass begins with the first frame from the broadcast or BBS callsign
// after pass_silence_seconds without one, and ends once that long has gone
// by without one (its end time is the last frame heard). At its end one
// console line and one plr.log record "Pass ..." sum it up, and passes.csv
// (created with its header row) gets the same as one row.
inline constexpr std::int64_t pass_silence_seconds = 300;

// Offered every received frame once: counts it when it comes from the
// satellite, starting a pass when none is in progress.
void pass_log_heard(const frame_buf* f);

// The counting hooks; each counts only while a pass is in progress.
void pass_log_bytes(std::uint32_t n);            // file bytes newly received
void pass_log_file_done(std::uint32_t file_id);  // a download completed
void pass_log_dir_new();                         // a new directory entry
void pass_log_request_sent();   // a directory or file request sent
void pass_log_answer(bool ok);  // an OK or NO to it
void pass_log_upload_done();    // an upload acknowledged

// Ends the pass in progress when its silence has lasted long enough.
void pass_log_poll();
// Milliseconds until pass_log_poll has a pass to end; -1 when none is open.
[[nodiscard]] long pass_log_wait_hint_ms();
// Ends the pass in progress now (the program ends).
void pass_log_finish();

[[nodiscard]] bool pass_log_in_progress();
// The summary text of the pass in progress (or the last one), for display.
[[nodiscard]] std::string pass_log_summary();

void pass_log_test_reset();
