// tests/tnc/kiss_log_test.cpp: the KISS log's name, messages and appending.
#include "tnc/kiss_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/clock.h"
#include "testkit/temp_dir.h"

namespace {

// Members are initialised before the constructor body, so the folder exists and the clock is
// already replaced when the log state is reset. The destructor body runs before the members go, so
// the log is reset while its folder is still there.
struct KissLog : testing::Test {
  KissLog() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    kiss_log_test_reset();
  }
  ~KissLog() override {
    kiss_log_test_reset();
    clock_use(old_clock);
  }
  // Static so that the captureless lambda given to clock_use can read it. It keeps its value from
  // test to test, so each test sets it before switching the log on.
  static inline std::int64_t now = 0;
  temp_dir dir;
  clock_source old_clock = clock_use([] { return now; });
};

std::string switched(bool on) {
  testing::internal::CaptureStdout();
  kiss_log_switch(on);
  return testing::internal::GetCapturedStdout();
}

TEST_F(KissLog, NamedAfterYearMonthDayHour) {
  struct name_case {
    std::int64_t t;
    const char* name;
  };
  // The year is counted from 1900 and not cut to two digits: 2018 gives 118, then 04, 10 and 20
  // for month, day and hour.
  const name_case cases[] = {
      {752513640, "93110515.kss"},    // 1993-11-05 15:34 UTC
      {1523390400, "118041020.kss"},  // 2018-04-10 20:00 UTC: three-digit year
      {946684799, "99123123.kss"},    // 1999-12-31 23:59:59
  };
  for (const name_case& c : cases) {
    SCOPED_TRACE(c.name);
    now = c.t;
    EXPECT_EQ(switched(true), std::string("KissLog start[") + c.name + "]\n");
    ASSERT_NE(kiss_log(), nullptr);
    EXPECT_STREQ(kiss_log_name(), c.name);
    EXPECT_EQ(switched(false), std::string("KissLog stop[") + c.name + "]\n");
    EXPECT_EQ(kiss_log(), nullptr);
    EXPECT_STREQ(kiss_log_name(), c.name) << "kept for the messages";
  }
}

TEST_F(KissLog, SwitchingTwiceDoesNothingMore) {
  now = 1523390400;
  switched(true);
  std::FILE* f = kiss_log();
  EXPECT_EQ(switched(true), "");
  EXPECT_EQ(kiss_log(), f);
  switched(false);
  EXPECT_EQ(switched(false), "");
}

TEST_F(KissLog, SameHourAppendsToTheSameFile) {
  now = 1523390400;
  write_file("118041020.kss", "old");
  switched(true);
  // Written by count because the zero byte would end a string early: C0, 00, three letters and C0
  // make 6.
  std::fwrite("\xC0\x00one\xC0", 1, 6, kiss_log());
  switched(false);
  now += 3599;  // still 20 h
  switched(true);
  std::fputs("two", kiss_log());
  switched(false);
  EXPECT_EQ(read_file("118041020.kss"),
            std::string("old\xC0\x00one\xC0two", 12));
  now += 1;  // 21 h: a new file
  switched(true);
  EXPECT_STREQ(kiss_log_name(), "118041021.kss");
}

TEST_F(KissLog, FileThatCannotBeOpenedLeavesLoggingOff) {
  now = 1523390400;
  // A directory under the log's name makes the open fail even for root.
  ASSERT_EQ(::mkdir("118041020.kss", 0755), 0);
  EXPECT_EQ(switched(true), "Error: KissLog file can't open[118041020.kss]\n");
  EXPECT_EQ(kiss_log(), nullptr);
  EXPECT_EQ(switched(false), "") << "nothing to close, no message";
}

}  // namespace
