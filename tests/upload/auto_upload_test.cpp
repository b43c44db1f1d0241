// Tests of the BBS state and the decision to upload without a key.
#include "upload/auto_upload.h"

#include <gtest/gtest.h>

#include <cstring>

#include "framelib/pblib.h"
#include "platform/clock.h"
#include "settings/flags.h"
#include "settings/settings.h"
#include "tnc/pbkiss.h"

namespace {

// A refused text fails the test through EXPECT_TRUE but still returns the state. The text carries
// no time, so a test that depends on heard_at sets it afterwards.
bbs_state parse(const char* text) {
  bbs_state s;
  EXPECT_TRUE(bbs_state_parse(reinterpret_cast<const std::uint8_t*>(text),
                              std::strlen(text), &s));
  return s;
}

TEST(BbsState, ParsesTheBroadcastText) {
  struct row {
    const char* text;
    bool open;
    int slots;
    int connected;
    bool room;
  };
  // The places between the blank after "Open" and the colon are the slots, and a blank place
  // counts too: "AB D" gives 4. The callsigns after the colon are the connected stations, so four
  // of them in four blank slots leave no room.
  const row rows[] = {
      {"Open ABCD: ", true, 4, 0, true},
      {"Open AB D: AC2CZ  ", true, 4, 1, true},
      {"Open     : G0AAA N0CALL-1 W1XX K2YY", true, 4, 4, false},
      {"Open A: G0AAA", true, 1, 1, false},
      {"Closed", false, 0, 0, false},
      {"Open", false, 0, 0, false},  // no letter field
      {"Shut ABCD: ", false, 0, 0, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    const bbs_state s = parse(r.text);
    EXPECT_TRUE(s.heard);
    EXPECT_EQ(s.open, r.open);
    EXPECT_EQ(s.slots, r.slots);
    EXPECT_EQ(s.connected, r.connected);
    EXPECT_EQ(bbs_has_room(s), r.room);
  }
}

TEST(BbsState, EmptyFieldChangesNothingAndControlBytesAreMadeSafe) {
  bbs_state s;
  EXPECT_FALSE(bbs_state_parse(nullptr, 0, &s));
  EXPECT_FALSE(s.heard);
  // The array has no terminating NUL, so the parser must go by the length it is given. The escape
  // byte 0x1B comes out as a full stop in s.text.
  const std::uint8_t text[] = {'O', 'p', 'e', 'n', ' ', 'A', ':', ' ', 0x1B};
  ASSERT_TRUE(bbs_state_parse(text, sizeof text, &s));
  EXPECT_STREQ(s.text, "Open A: .");
}

TEST(AutoUpload, DecisionTable) {
  // The base view meets the conditions for an upload, with the BBS heard 30 s before now. A row
  // changes its own copy, so a false result can be traced to that one change.
  auto_upload_view base;
  base.bbs = parse("Open ABCD: ");
  base.bbs.heard_at = 1000;
  base.dir_heard_this_pass = true;
  base.upload_idle = true;
  base.files_waiting = true;
  base.now = 1030;
  base.next_try = 0;
  struct row {
    const char* what;
    void (*change)(auto_upload_view*);
    bool due;
  };
  const row rows[] = {
      {"all set", [](auto_upload_view*) {}, true},
      {"closed", [](auto_upload_view* v) { v->bbs = parse("Closed"); }, false},
      {"full",
       [](auto_upload_view* v) {
         // parse replaces the whole bbs_state, heard_at included. Setting the time again leaves
         // the full slots as the reason for the refusal.
         v->bbs = parse("Open AB: G0AAA G0BBB");
         v->bbs.heard_at = 1000;
       },
       false},
      {"heard 60 s ago", [](auto_upload_view* v) { v->now = 1060; }, true},
      {"heard 61 s ago", [](auto_upload_view* v) { v->now = 1061; }, false},
      {"no directory this pass",
       [](auto_upload_view* v) { v->dir_heard_this_pass = false; }, false},
      {"an upload running", [](auto_upload_view* v) { v->upload_idle = false; },
       false},
      {"nothing waiting", [](auto_upload_view* v) { v->files_waiting = false; },
       false},
      {"backing off", [](auto_upload_view* v) { v->next_try = 1031; }, false},
      {"back-off over", [](auto_upload_view* v) { v->next_try = 1030; }, true},
      {"never heard", [](auto_upload_view* v) { v->bbs = bbs_state{}; }, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    auto_upload_view v = base;
    r.change(&v);
    EXPECT_EQ(auto_upload_due(v), r.due);
  }
}

TEST(AutoUpload, WaitDoublesFromOneMinuteToThirty) {
  // A wait of 0 means no earlier attempt and gives 60. Each result is fed back in; twice 960 would
  // be 1920, so the cap of 1800 takes over and holds.
  std::int64_t w = 0;
  const std::int64_t expected[] = {60, 120, 240, 480, 960, 1800, 1800};
  for (const std::int64_t e : expected) {
    w = auto_upload_next_wait(w);
    EXPECT_EQ(w, e);
  }
}

std::int64_t fake_now() { return 5000; }

// A UI frame from `from` to `to` with the text, as the TNC hands it over.
frame_buf* ui_frame(const char* to, const char* from, const char* text) {
  frame_buf* f = frame_alloc(256);
  // The KISS command byte 0 comes first: a data frame on port 0.
  const std::uint8_t kiss = 0;
  frame_put(f, &kiss, 1);
  ax25_addr a{};
  callsign_to_addr(to, &a);
  frame_put(f, a.b, 7);
  callsign_to_addr(from, &a);
  // In AX.25 the low bit of the last address byte marks the end of the address field.
  a.b[6] |= 0x01;
  frame_put(f, a.b, 7);
  // Control 0x03 is a UI frame, and PID 0xF0 means no layer 3 protocol.
  const std::uint8_t ctl_pid[] = {0x03, 0xF0};
  frame_put(f, ctl_pid, 2);
  frame_put(f, text, static_cast<int>(std::strlen(text)));
  return f;
}

TEST(AutoUpload, IntakeTakesOnlyTheBbsOwnStateFrames) {
  auto_upload_test_reset();
  settings = settings_record{};
  std::strcpy(settings.bbscall, "PFS3-12");
  const clock_source old = clock_use(fake_now);
  queue_append(&rx_queue, ui_frame("BBSTAT", "N0FAKE", "Open ABCD: "));
  // The refused frame stays at the head of rx_queue for other readers, so the test must pop and
  // free it before queueing the next one.
  EXPECT_EQ(auto_upload_intake(), -1);  // another sender: left alone
  EXPECT_FALSE(auto_upload_bbs().heard);
  frame_free(static_cast<frame_buf*>(queue_pop(&rx_queue)));
  queue_append(&rx_queue, ui_frame("BBSTAT", "PFS3-12", "Open AB D: AC2CZ  "));
  EXPECT_EQ(auto_upload_intake(), 0);
  EXPECT_EQ(rx_queue.head, nullptr);
  EXPECT_TRUE(auto_upload_bbs().open);
  EXPECT_EQ(auto_upload_bbs().connected, 1);
  EXPECT_EQ(auto_upload_bbs().heard_at, 5000);
  testing::internal::CaptureStdout();
  auto_upload_status_line();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "BBS: Open AB D: AC2CZ   (1 of 4) 0s ago\n");
  // The clock, the settings and the upload state are global and outlive this test, so they are put
  // back for the tests that follow.
  clock_use(old);
  settings = settings_record{};
  auto_upload_test_reset();
}

}  // namespace
