// tests/shell/plr_log_test.cpp: the activity log's records and messages.
#include "log/plr_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <string>

#include "platform/clock.h"
#include "settings/settings.h"
#include "testkit/temp_dir.h"
#include "tests/support/test_util.h"

namespace {

// Runs the activity log on a clock the tests set by hand, with local time fixed to UTC, and
// compares its messages and file text with exact strings. The tests move the shared now between
// log calls, then read plr.log back. Clock and TZ belong to the whole process, so the fixture
// saves both and puts them back.
struct LogTest : testing::Test {
  LogTest() {
    settings_test_reset();
    const char* tz = ::getenv("TZ");
    if (tz != nullptr) old_tz = tz;
    had_tz = tz != nullptr;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    now = 752922300;  // Wed Nov 10 09:05:00 1993 UTC
  }
  ~LogTest() override {
    settings_test_reset();
    clock_use(old_clock);
    if (had_tz)
      ::setenv("TZ", old_tz.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  static inline std::int64_t now;
  temp_dir dir;
  // Runs before the constructor body. The lambda needs no capture because now is static, and it
  // reads now afresh at each call.
  clock_source old_clock = clock_use([] { return now; });
  std::string old_tz;
  bool had_tz = false;
};

}  // namespace

TEST_F(LogTest, RecordsCarryTwentyFourCharactersOfLocalTime) {
  EXPECT_EQ(printed(log_open), "log start[plr.log]\n");
  now += 65;
  log_write("UPLOAD");
  now += 3600;
  EXPECT_EQ(printed(log_close), "log end[plr.log]\n");
  EXPECT_EQ(read_file("plr.log"),
            "Wed Nov 10 09:05:00 1993 - Start 1.01 [19931110]\n"
            "Wed Nov 10 09:06:05 1993 - UPLOAD\n"
            "Wed Nov 10 10:06:05 1993 - End\n");
}

TEST_F(LogTest, EachRunAppendsAndNothingIsWrittenWhileClosed) {
  log_write("before");  // dropped: no log open, no file made
  EXPECT_EQ(read_file("plr.log"), "");
  EXPECT_EQ(printed(log_close), "");  // closing a closed log is silent
  printed(log_open);
  printed(log_close);
  log_write("between");
  // One second before 2026 in UTC. The bracketed 19931110 stays the same in the second run, so it
  // does not follow the clock.
  now = 1767225599;
  printed(log_open);
  printed(log_close);
  EXPECT_EQ(read_file("plr.log"),
            "Wed Nov 10 09:05:00 1993 - Start 1.01 [19931110]\n"
            "Wed Nov 10 09:05:00 1993 - End\n"
            "Wed Dec 31 23:59:59 2025 - Start 1.01 [19931110]\n"
            "Wed Dec 31 23:59:59 2025 - End\n");
}

TEST_F(LogTest, UnopenableLogIsReportedAndTheRunGoesOn) {
  // A directory with the log's name cannot be opened for writing, whatever the user's rights.
  ASSERT_EQ(::mkdir("plr.log", 0700), 0);
  EXPECT_EQ(printed(log_open), "Error: log open error[plr.log]\n");
  log_write("UPLOAD");  // nothing happens
  EXPECT_EQ(printed(log_close), "");
}
