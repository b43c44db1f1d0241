// tests/broadcast/pass_log_test.cpp: passes begun and ended by silence on a
// fake clock, their counts, the summary line and passes.csv.
#include "broadcast/pass_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/clock.h"
#include "tests/broadcast/bcast_fixture.h"

namespace {

std::int64_t fake_now = 0;

struct PassLogTest : BroadcastTest {
  PassLogTest() : old(clock_use([] { return fake_now; })) {
    fake_now = 1'798'761'600;  // 2027-01-01 00:00:00 UTC
    std::snprintf(settings.bdcstcall, sizeof settings.bdcstcall, "PFS3-11");
    callsign_to_addr("PFS3-11", &settings.bdcstcall_addr);
    std::snprintf(settings.bbscall, sizeof settings.bbscall, "PFS3-12");
  }
  ~PassLogTest() override { clock_use(old); }
  clock_source old;

  static void hear(const char* source) {
    const byte_vector b =
        ui_frame("QST-1", source, 0xBB, byte_vector(20, 1), true);
    frame_buf* f = frame_alloc(static_cast<int>(b.size()));
    frame_put(f, b.data(), static_cast<int>(b.size()));
    pass_log_heard(f);
    frame_free(f);
  }
  static std::string csv() {
    std::ifstream in("passes.csv");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(PassLogTest, TwoPassesSeparatedBySilence) {
  stdout_capture out;
  pass_log_bytes(999);  // before any pass: not counted
  hear("OTHER-1");      // not the satellite: no pass
  EXPECT_FALSE(pass_log_in_progress());
  EXPECT_EQ(pass_log_wait_hint_ms(), -1);

  hear("PFS3-11");
  EXPECT_TRUE(pass_log_in_progress());
  pass_log_bytes(244);
  pass_log_bytes(100);
  pass_log_file_done(0x1a2b);
  pass_log_file_done(0x1a2c);
  pass_log_dir_new();
  pass_log_request_sent();
  pass_log_request_sent();
  pass_log_answer(true);
  pass_log_answer(false);
  fake_now += 60;
  hear("PFS3-12");  // the BBS callsign counts too
  pass_log_upload_done();
  fake_now += 299;  // 4 min 59 s of silence: still the same pass
  pass_log_poll();
  EXPECT_TRUE(pass_log_in_progress());
  EXPECT_EQ(pass_log_wait_hint_ms(), 1000);
  fake_now += 1;
  pass_log_poll();
  EXPECT_FALSE(pass_log_in_progress());
  pass_log_request_sent();  // between passes: not counted

  fake_now += 3600;
  hear("PFS3-11");
  pass_log_dir_new();
  pass_log_finish();  // the program ends during the second pass
  pass_log_finish();  // nothing more
  EXPECT_EQ(out.text(),
            "Pass 2027-01-01 00:00:00Z - 2027-01-01 00:01:00Z: frames 2, "
            "bytes 344, files 2 (1a2b 1a2c), directory new 1, requests 2 (OK "
            "1, NO 1), uploads 1\n"
            "Pass 2027-01-01 01:06:00Z - 2027-01-01 01:06:00Z: frames 1, "
            "bytes 0, files 0 (), directory new 1, requests 0 (OK 0, NO 0), "
            "uploads 0\n");
  EXPECT_EQ(csv(),
            "start_utc,end_utc,frames,bytes,files_completed,file_numbers,"
            "directory_new,requests,answered_ok,answered_no,uploads\n"
            "2027-01-01 00:00:00Z,2027-01-01 00:01:00Z,2,344,2,1a2b 1a2c,1,2,"
            "1,1,1\n"
            "2027-01-01 01:06:00Z,2027-01-01 01:06:00Z,1,0,0,,1,0,0,0,0\n");
}

// A frame after the silence ends the old pass before opening a new one,
// even when no poll came between them.
TEST_F(PassLogTest, AFrameAfterSilenceStartsANewPassWithoutAPoll) {
  stdout_capture out;
  hear("PFS3-11");
  fake_now += 300;
  hear("PFS3-11");
  EXPECT_TRUE(pass_log_in_progress());
  pass_log_finish();
  EXPECT_EQ(out.text(),
            "Pass 2027-01-01 00:00:00Z - 2027-01-01 00:00:00Z: frames 1, "
            "bytes 0, files 0 (), directory new 0, requests 0 (OK 0, NO 0), "
            "uploads 0\n"
            "Pass 2027-01-01 00:05:00Z - 2027-01-01 00:05:00Z: frames 1, "
            "bytes 0, files 0 (), directory new 0, requests 0 (OK 0, NO 0), "
            "uploads 0\n");
  const std::string text = csv();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);  // header + 2
}

// A calendar date far from the epoch comes out right (leap years).
TEST_F(PassLogTest, UtcTimesAcrossLeapDays) {
  stdout_capture out;
  fake_now = 951'782'400;  // 2000-02-29 00:00:00 UTC
  hear("PFS3-11");
  pass_log_finish();
  EXPECT_EQ(out.text().rfind("Pass 2000-02-29 00:00:00Z - ", 0), 0u)
      << out.text();
}

}  // namespace
