// tests/platform/clock_test.cpp: the replaceable clock and its text form.
#include "platform/clock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

namespace {
// Holds the process in UTC for one scope, so the expected texts are the same on any machine; the
// destructor puts back the old zone.
struct utc_zone {
  utc_zone() {
    const char* tz = ::getenv("TZ");
    had = tz != nullptr;
    // Copied, because the later setenv may make the pointer from getenv invalid.
    if (had) old = tz;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  ~utc_zone() {
    if (had)
      ::setenv("TZ", old.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  bool had = false;
  std::string old;
};
}  // namespace

static std::int64_t fake_now() { return 752922300; }

TEST(Clock, FakeSourceIsUsedAndPutBack) {
  clock_source old = clock_use(fake_now);
  EXPECT_EQ(clock_now(), 752922300);
  // clock_use returns the source it replaces, here the fake one.
  EXPECT_EQ(clock_use(old), &fake_now);
  EXPECT_GT(clock_now(), 752922300);  // the system clock again
}

TEST(Clock, TextIsAsctimeForm) {
  utc_zone utc;
  const struct {
    std::int64_t t;
    const char* text;
  } cases[] = {
      {752922300, "Wed Nov 10 09:05:00 1993\n"},
      {0, "Thu Jan 01 00:00:00 1970\n"},
      {951782400, "Tue Feb 29 00:00:00 2000\n"},
      {1767225599, "Wed Dec 31 23:59:59 2025\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The text is 24 characters, a newline and a NUL: 26 bytes.
    char out[32];
    clock_text(c.t, out);
    EXPECT_STREQ(out, c.text);
  }
  local_time lt = clock_local(752922300);
  // Years count from 1900, months from 1 and weekdays from Sunday as 0, so Wednesday is 3.
  EXPECT_EQ(lt.year, 93);
  EXPECT_EQ(lt.month, 11);
  EXPECT_EQ(lt.day, 10);
  EXPECT_EQ(lt.hour, 9);
  EXPECT_EQ(lt.weekday, 3);
}
