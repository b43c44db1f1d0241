// sim/sim_log.h: the simulator's log of what it sent and received: one line
// per event, "<seconds since start> <text>", flushed at once so that a
// reader sees it while the simulator runs.
#pragma once

#include <cstdint>
#include <string>

// Opens `path` for appending ("" for none); with `to_stderr` lines are also
// written to the standard error stream. False when the file cannot be opened.
bool sim_log_open(const std::string& path, bool to_stderr);

// Writes one line stamped with `ms` (milliseconds since start).
void sim_log_line(std::int64_t ms, const std::string& text);

void sim_log_close();
