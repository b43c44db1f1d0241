// tests/broadcast/intake_test.cpp: which frames broadcast intake takes, the
// CRC test before the PID, and what it hands to the handlers.
#include "broadcast/intake.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "settings/flags.h"
#include "tests/broadcast/bcast_fixture.h"

namespace {

frame_buf* queue_frame(const byte_vector& bytes) {
  frame_buf* f = frame_alloc(static_cast<int>(bytes.size()));
  frame_put(f, bytes.data(), static_cast<int>(bytes.size()));
  queue_append(&rx_queue, f);
  return f;
}

struct IntakeTest : BroadcastTest {
  IntakeTest() {
    std::snprintf(settings.bdcstcall, sizeof settings.bdcstcall, "PFS3-11");
    callsign_to_addr("PFS3-11", &settings.bdcstcall_addr);
  }
  // A file broadcast of a never-marked file: its handler prints a line,
  // which shows the frame was taken and what length it was given.
  byte_vector file_frame(std::uint8_t kiss = 0) {
    slist_set_mark(0x99, mark_never);
    file_bcast_header h;
    h.file_id = 0x99;
    return file_bcast_frame("PFS3-11", h, byte_vector(12, 1), kiss);
  }
};

TEST_F(IntakeTest, EmptyQueue) { EXPECT_EQ(bcast_intake(), -1); }

TEST_F(IntakeTest, TakesABroadcastAndFreesIt) {
  queue_frame(file_frame());
  stdout_capture out;
  EXPECT_EQ(bcast_intake(), 0);
  EXPECT_EQ(out.text(), "Message 99 heard.\n");
  EXPECT_EQ(queue_count(&rx_queue), 0);
}

TEST_F(IntakeTest, FramesThatAreNotBroadcastsGoBackToTheHead) {
  const byte_vector good = file_frame();
  struct put_back_case {
    const char* what;
    byte_vector frame;
  };
  byte_vector qst2 = good;
  qst2[7] = 0x60 | (2 << 1);
  byte_vector other_source = good;
  other_source[9] ^= 0x02;
  byte_vector i_frame = good;
  i_frame[15] = 0x00;
  byte_vector other_pid = good;
  other_pid[16] = 0xF0;
  // A good CRC over the changed PID is unchanged: the CRC covers the info.
  const put_back_case cases[] = {
      {"17 bytes", byte_vector(good.begin(), good.begin() + 17)},
      {"another KISS port", file_frame(0x10)},
      {"QST-2", qst2},
      {"another source", other_source},
      {"not UI", i_frame},
      {"PID 0xF0", other_pid},
  };
  for (const put_back_case& c : cases) {
    SCOPED_TRACE(c.what);
    frame_buf* other = queue_frame(byte_vector(20, 0));  // behind it
    frame_buf* f = frame_alloc(static_cast<int>(c.frame.size()));
    frame_put(f, c.frame.data(), static_cast<int>(c.frame.size()));
    queue_push_front(&rx_queue, f);
    stdout_capture out;
    EXPECT_EQ(bcast_intake(), -1);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(rx_queue.head, f);
    EXPECT_EQ(queue_next(f), other);
    pbkiss_test_reset();
  }
}

TEST_F(IntakeTest, AddressAndControlBitsThatDoNotMatter) {
  byte_vector c_bit = file_frame();
  c_bit[7] |= 0x80;  // command bit in QST-1's SSID octet
  byte_vector poll = file_frame();
  poll[15] = 0x13;
  for (const byte_vector& frame : {c_bit, poll}) {
    queue_frame(frame);
    EXPECT_EQ(bcast_intake(), 0);
  }
}

TEST_F(IntakeTest, TncIdSelectsThePort) {
  settings.tncid = 2;
  queue_frame(file_frame(0x00));
  EXPECT_EQ(bcast_intake(), -1);
  pbkiss_test_reset();
  queue_frame(file_frame(0x20));
  EXPECT_EQ(bcast_intake(), 0);
}

TEST_F(IntakeTest, BadCrcIsCountedWhileMonitorIsOn) {
  byte_vector bad = file_frame();
  bad.back() ^= 0x01;
  byte_vector bad_dir = bad;
  bad_dir[16] = 0xF0;  // the CRC test comes first, whatever the PID
  stdout_capture out;
  monitor = 0;
  queue_frame(bad);
  EXPECT_EQ(bcast_intake(), 0);
  monitor = 1;
  queue_frame(bad);
  EXPECT_EQ(bcast_intake(), 0);
  queue_frame(bad_dir);
  EXPECT_EQ(bcast_intake(), 0);
  // 18 bytes: one byte after the PID, no room for a CRC.
  queue_frame(byte_vector(bad.begin(), bad.begin() + 18));
  EXPECT_EQ(bcast_intake(), 0);
  // Within one second: the first is shown, the count of the others at the
  // end.
  crc_report_flush();
  EXPECT_EQ(out.text(), "Error: CRC error[1]\nError: CRC error[3]\n");
  EXPECT_EQ(queue_count(&rx_queue), 0);
}

// A flood of damaged frames: a line at the first, then at most one every
// 10 seconds with the count so far, and the total at the end.
TEST_F(IntakeTest, BadCrcFloodGivesALineEveryTenSeconds) {
  static std::int64_t now = 1'000'000;
  const clock_source old = clock_use([] { return now; });
  byte_vector bad = file_frame();
  bad.back() ^= 0x01;
  stdout_capture out;
  for (int i = 1; i <= 3500; ++i) {
    if (i % 100 == 0) ++now;  // 100 frames a second for 35 seconds
    queue_frame(bad);
    EXPECT_EQ(bcast_intake(), 0);
  }
  crc_report_flush();
  crc_report_flush();  // nothing new: no line
  clock_use(old);
  EXPECT_EQ(out.text(),
            "Error: CRC error[1]\nError: CRC error[1000]\n"
            "Error: CRC error[2000]\nError: CRC error[3000]\n"
            "Error: CRC error[3500]\n");
}

TEST_F(IntakeTest, InfoLengthExcludesTheCrc) {
  // 40 bytes: 17 in front, 21 of info, 2 of CRC. Verbose shows the length.
  settings.verbose = 1;
  file_bcast_header h;
  h.file_id = 0x5;
  h.offset = 0;
  const byte_vector frame = file_bcast_frame("PFS3-11", h, byte_vector(12, 0));
  ASSERT_EQ(frame.size(), 40u);
  queue_frame(frame);
  stdout_capture out;
  EXPECT_EQ(bcast_intake(), 0);
  EXPECT_EQ(out.text().substr(0, 59),
            "Msg flags:02 file_id:5 file_type:0 offset:0 len:21\nMsg 5 Ho");
}

}  // namespace
