// platform/clock.cpp: see clock.h.
#include "platform/clock.h"

#include <cstdio>
#include <ctime>

// Supplies calendar time from a replaceable source and breaks it down into fields or text.
// clock_now and clock_measure_ms both consult the one installed source, while clock_monotonic_ms
// ignores it.
static std::int64_t system_now() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

namespace {
struct clock_locals {
  clock_source source = nullptr;
};
}  // namespace
static constinit clock_locals local{};

std::int64_t clock_now() {
  return local.source != nullptr ? local.source() : system_now();
}

bool clock_is_faked() { return local.source != nullptr; }

clock_source clock_use(clock_source s) {
  // The old source is returned so that a caller can put it back afterwards.
  clock_source old = local.source;
  local.source = s;
  return old;
}

static local_time broken_down(const std::tm& tm) {
  // tm_mon counts from 0 and local_time.month from 1; the year stays an offset from 1900.
  return local_time{tm.tm_year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                    tm.tm_min,  tm.tm_sec,     tm.tm_wday};
}

local_time clock_utc(std::int64_t t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return broken_down(tm);
}

local_time clock_local(std::int64_t t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return broken_down(tm);
}

void clock_text(std::int64_t t, char* out) {
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed",
                                         "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr",
                                           "May", "Jun", "Jul", "Aug",
                                           "Sep", "Oct", "Nov", "Dec"};
  local_time lt = clock_local(t);
  // The remainders keep the table indexes in step: month 11 gives index 10, "Nov". The text takes
  // 26 bytes with its terminator for a four-digit year.
  std::snprintf(out, 32, "%s %s %02d %02d:%02d:%02d %d\n", days[lt.weekday % 7],
                months[(lt.month - 1) % 12], lt.day, lt.hour, lt.minute,
                lt.second, lt.year + 1900);
}

std::int64_t clock_monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // 5 s and 250000000 ns give 5250; fractions of a millisecond are cut off.
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::int64_t clock_measure_ms() {
  return local.source != nullptr ? local.source() * 1000 : clock_monotonic_ms();
}
