// platform/clock.h: calendar seconds since 1970 and local calendar time,
// from the system or from a fake installed by tests.
#pragma once

#include <cstdint>

using clock_source = std::int64_t (*)();

// The current calendar time in whole seconds, from the installed source.
[[nodiscard]] std::int64_t clock_now();

// Installs `s` (nullptr: the system clock) and returns the previous source.
clock_source clock_use(clock_source s);

// True while a source other than the system clock is installed (a test's
// fake, which moves when it is read rather than with real time).
[[nodiscard]] bool clock_is_faked();

// A calendar time broken down in the platform's local time zone.
struct local_time {
  int year;     // years since 1900
  int month;    // 1..12
  int day;      // 1..31
  int hour;     // 0..23
  int minute;   // 0..59
  int second;   // 0..60
  int weekday;  // 0 Sunday .. 6 Saturday
};
[[nodiscard]] local_time clock_local(std::int64_t t);
// The same broken down in UTC.
[[nodiscard]] local_time clock_utc(std::int64_t t);

// Writes `t` as local time in the form "Wed Nov 10 09:05:00 1993\n" (English
// names, as C's asctime) into `out`, which must hold 32 bytes.
void clock_text(std::int64_t t, char* out);

// Milliseconds on a monotonic clock, for short intervals within a run (the
// idle wait, the console's turns, grouping finished downloads).
[[nodiscard]] std::int64_t clock_monotonic_ms();

// Milliseconds for timing something within a run (an upload's throughput):
// the monotonic clock, or, while a fake calendar clock is installed, its
// seconds times 1000, so that a test moves it.
[[nodiscard]] std::int64_t clock_measure_ms();
