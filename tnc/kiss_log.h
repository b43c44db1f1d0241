// tnc/kiss_log.h: the KISS log, a file of the raw bytes received from the TNC
// (the form the replay input reads), named "%02d%02d%02d%02d.kss" after the
// local year since 1900, month, day and hour when it was started.
#pragma once

#include <cstdio>

// On: opens the log for appending (created when missing) unless one is open,
// printing "KissLog start[%s]\n" or "Error: KissLog file can't open[%s]\n".
// Off: closes an open log, printing "KissLog stop[%s]\n". The messages are
// printed whatever the monitor switch says.
void kiss_log_switch(bool on);

// The open log, or nullptr while logging is off. The KISS link writes every
// received byte to it; the log owns the stream (never close it).
[[nodiscard]] std::FILE* kiss_log();

// The name of the current or last log file ("" before the first).
[[nodiscard]] const char* kiss_log_name();

// Closes an open log without a message and forgets the name (tests only).
void kiss_log_test_reset();
