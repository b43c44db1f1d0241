// tests/shell/main_loop_test.cpp: the console keys, the help and status
// blocks, and the main loop's rule for received frames nobody takes.
#include "shell/main_loop.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "ax25/ax25lnk.h"
#include "broadcast/file_rx.h"
#include "broadcast/holes.h"
#include "broadcast/intake.h"
#include "broadcast/plrdir.h"
#include "broadcast/plrdirf.h"
#include "broadcast/rcvd.h"
#include "broadcast/slist.h"
#include "platform/console.h"
#include "platform/files.h"
#include "requests/requests.h"
#include "settings/flags.h"
#include "settings/settings.h"
#include "shell/config.h"
#include "testkit/temp_dir.h"
#include "tests/support/piped_keys.h"
#include "tests/support/screen_text.h"
#include "tests/support/test_util.h"
#include "tnc/kiss_log.h"
#include "tnc/pbkiss.h"

namespace {

// Run before and after each test, because keys and settings act on globals. The link record is put
// back by assigning a fresh one.
void reset_all() {
  settings_test_reset();
  pbkiss_test_reset();
  kiss_log_test_reset();
  intake_test_reset();
  requests_test_reset();
  plrdir_test_reset();
  plrdirf_test_reset();
  file_rx_test_reset();
  holes_test_reset();
  slist_test_reset();
  rcvd_test_reset();
  ax25_link = ax25_link_record{};
}

// Keys come from a pipe put on stdin; the loop's modules start fresh.
struct LoopTest : testing::Test {
  LoopTest() { reset_all(); }
  ~LoopTest() override { reset_all(); }
  // Sends `bytes` and waits until the console sees a key.
  void press(const std::string& bytes) { keys.press(bytes); }
  temp_dir dir;
  piped_keys keys;
};

// Gives the block for the settings as they are now. Tests that switch something must call it after
// the key was handled, or they would compare with the old state.
std::string info_text() { return printed(show_info); }

}  // namespace

TEST_F(LoopTest, HelpBlock) { EXPECT_EQ(printed(show_help), help_block); }

// With two or more holes the count is shown, whatever dir_up_to_date says. With one or none the
// flag decides between Up-To-Date and Old.
TEST_F(LoopTest, StatusBlockCases) {
  const struct {
    const char* what;
    int holes;
    bool up_to_date;
    int automode;
    const char* first_line;
  } cases[] = {
      {"two holes", 2, true, 0, "DIR: (2) AUTO: Disabled\n"},
      {"many holes, auto on", 17, false, 1, "DIR: (17) AUTO: Enable\n"},
      {"one hole, up to date", 1, true, 0, "DIR: Up-To-Date AUTO: Disabled\n"},
      {"one hole, old", 1, false, 1, "DIR: Old AUTO: Enable\n"},
      {"no hole, old", 0, false, 0, "DIR: Old AUTO: Disabled\n"},
  };
  // The screen shows the state plus one, so 4 appears as S5. The values differ from each other, so
  // two swapped fields would show.
  ax25_link.state = 4;
  ax25_link.t1 = 9;
  ax25_link.t2 = 2;
  ax25_link.t3 = 180;
  ax25_link.retry = 3;
  ax25_link.vs = 5;
  ax25_link.vr = 7;
  ax25_link.snd_bytes = 65535;
  ax25_link.rcv_bytes = 1234;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the count is set, with no holes behind it, which is enough for the display. It is put
    // back to 0 at the end so that nothing later walks through entries that were never filled in.
    dir_holes.holes_count = static_cast<std::int16_t>(c.holes);
    dir_up_to_date = c.up_to_date;
    settings.automode = static_cast<std::uint8_t>(c.automode);
    EXPECT_EQ(printed(show_status),
              std::string("--- Status -----------------------------------\n") +
                  c.first_line +
                  "AX25:S5,T1:9,T2:2,T3:180,RETRY:3,V(S):5,V(R):7,"
                  "snd:65535,rcv:1234\n"
                  "BBS: not heard\n"
                  "----------------------------------------------\n");
  }
  dir_holes.holes_count = 0;
  dir_up_to_date = false;
}

// Each key only raises its flag and prints nothing; the work is left to the part that reads the
// flag.
TEST_F(LoopTest, CommandKeysSetTheirFlags) {
  const struct {
    const char* key;
    std::uint8_t* flag;
    std::uint8_t value;
  } cases[] = {
      {"Q", &quit_requested, 1},  {"q", &quit_requested, 1},
      {"D", &man_dir_request, 1}, {"d", &man_dir_request, 1},
      {" ", &man_msg_request, 1}, {"U", &upload_request, 1},
      {"u", &upload_request, 1},  {"L", &console_mode, 1},
      {"l", &console_mode, 1},    {"V", &console_mode, 1},
      {"v", &console_mode, 1},    {"T", &console_mode, 2},
      {"t", &console_mode, 2},
  };
  // D, space, U and T are refused without a valid call. The flag is cleared after each key as
  // well, because a console_mode other than 0 would make the next console_poll leave the keyboard
  // alone.
  std::strcpy(settings.mycall, "N0CALL");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    *c.flag = 0;
    press(c.key);
    EXPECT_EQ(printed(console_poll), "");
    EXPECT_EQ(*c.flag, c.value);
    *c.flag = 0;
  }
}

// Without a callsign of its own the station sends nothing: every key that
// would transmit says why and changes nothing; ctrl-A still switches the
// automatic requests off.
TEST_F(LoopTest, TransmittingKeysNeedAValidMycall) {
  // Each key has its own message. ctrl-A is in the table because switching automode on would lead
  // to transmissions.
  const struct {
    const char* key;
    const char* line;
  } cases[] = {
      {"D", "Error: no valid MYCALL: no directory request.\n"},
      {" ", "Error: no valid MYCALL: no message request.\n"},
      {"u", "Error: no valid MYCALL: no upload.\n"},
      {"T", "Error: no valid MYCALL: no terminal connection.\n"},
      {"\x01", "Error: no valid MYCALL: automatic requests stay off.\n"},
  };
  for (const char* mycall : {"", "N0CALL-16"}) {
    SCOPED_TRACE(mycall);
    std::strcpy(settings.mycall, mycall);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.key);
      press(c.key);
      EXPECT_EQ(printed(console_poll), c.line);
      // All flags are joined with |, so a single one that was raised makes the result nonzero.
      EXPECT_EQ(man_dir_request | man_msg_request | upload_request |
                    console_mode | settings.automode,
                0);
    }
  }
  // The other direction of ctrl-A: automode is on, and switching it off needs no call. It then
  // prints the info block like the other toggles.
  settings.automode = 1;
  press("\x01");
  const std::string out = printed(console_poll);
  EXPECT_EQ(settings.automode, 0);
  EXPECT_EQ(out, info_text());
}

TEST_F(LoopTest, PrintingKeys) {
  // One copy of each text serves the whole loop because none of these keys changes a setting.
  const std::string info = info_text();
  const std::string status = printed(show_status);
  const struct {
    const char* key;
    std::string out;
  } cases[] = {
      {"H", help_block}, {"h", help_block}, {"?", help_block}, {"I", info},
      {"i", info},       {"S", status},     {"s", status},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    press(c.key);
    EXPECT_EQ(printed(console_poll), c.out);
  }
}

// After each switch the output must equal the info block for the new state. The flag's word is
// searched for as well, since comparing with the block alone would not notice if the setting were
// missing from it.
TEST_F(LoopTest, TogglesSwitchAndShowTheInfoBlock) {
  const struct {
    const char* what;
    std::string key;
    std::uint8_t* flag;
    const char* word;
  } cases[] = {
      {"ctrl-V", "\x16", &settings.verbose, "Verbose "},
      {"ctrl-X", "\x18", &settings.hex, "hex "},
      {"ctrl-H", "\x08", &settings.headers, "Headers "},
      {"Backspace (DEL)", "\x7f", &settings.headers, "Headers "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    *c.flag = 5;  // any nonzero value is on: switching gives 0
    press(c.key);
    std::string out = printed(console_poll);
    EXPECT_EQ(*c.flag, 0);
    EXPECT_EQ(out, info_text());
    EXPECT_EQ(out.find(c.word), std::string::npos);
    press(c.key);
    out = printed(console_poll);
    EXPECT_EQ(*c.flag, 1);
    EXPECT_EQ(out, info_text());
    EXPECT_NE(out.find(c.word), std::string::npos);
    *c.flag = 0;
  }
  // ctrl-A can switch automode on only with a valid call.
  std::strcpy(settings.mycall, "N0CALL");
  press("\x01");  // ctrl-A: automode on, so "automode=0 " goes
  std::string out = printed(console_poll);
  EXPECT_EQ(settings.automode, 1);
  EXPECT_EQ(out.find("automode=0 "), std::string::npos);
  EXPECT_EQ(out, info_text());
}

// The info block comes first and already shows the new setting, so its length tells where the
// log's own line starts. The name is read once, after the start, and the stop line must give the
// same one.
TEST_F(LoopTest, CtrlKSwitchesTheKissLogAfterTheInfoBlock) {
  press("\x0b");
  std::string out = printed(console_poll);
  EXPECT_EQ(settings.kisslog, 1);
  const std::string info = info_text();
  ASSERT_EQ(out.substr(0, info.size()), info);
  const std::string name = kiss_log_name();
  EXPECT_EQ(out.substr(info.size()), "KissLog start[" + name + "]\n");
  EXPECT_TRUE(file_exists(name.c_str()));
  press("\x0b");
  out = printed(console_poll);
  EXPECT_EQ(settings.kisslog, 0);
  EXPECT_EQ(out, info_text() + "KissLog stop[" + name + "]\n");
}

TEST_F(LoopTest, OtherKeysAreIgnoredSilently) {
  // An arrow key arrives as three bytes, so a careless reader would take its '[' and 'A' for keys.
  // From a pipe, \x03 is a plain byte and raises no signal.
  for (const char* key : {"x", "\x1b[A", "0", "\x03", "\r"}) {
    SCOPED_TRACE(key);
    keys.type(key);
    std::string out = printed([] {
      // An arrow is swallowed whole: give it time to arrive and go.
      for (int i = 0; i < 20; ++i) {
        console_poll();
        ::poll(nullptr, 0, 5);
      }
    });
    EXPECT_EQ(out, "");
  }
  EXPECT_EQ(quit_requested | man_dir_request | man_msg_request |
                upload_request | console_mode,
            0);
  EXPECT_EQ(settings.verbose | settings.hex | settings.headers |
                settings.kisslog | settings.automode,
            0);
}

// Modes 1 and 2 hand the keyboard to another part, so console_poll must not even read the key. The
// same q, still in the pipe, works as soon as the mode is back to 0.
TEST_F(LoopTest, KeyboardIsLeftAloneWhileAnotherModeOwnsIt) {
  for (std::uint8_t mode : {1, 2}) {
    SCOPED_TRACE(mode);
    console_mode = mode;
    press("q");
    console_poll();
    EXPECT_EQ(quit_requested, 0);
    EXPECT_TRUE(console_key_waiting());  // still there for its owner
    console_mode = 0;
    console_poll();
    EXPECT_EQ(quit_requested, 1);
    quit_requested = 0;
  }
}

// A frame for nobody: UI from N0CALL to NOBODY, PID 0xF0.
static frame_buf* foreign_frame(std::uint8_t tag) {
  frame_buf* f = frame_alloc(32);
  ax25_addr to{}, from{};
  callsign_to_addr("NOBODY", &to);
  callsign_to_addr("N0CALL", &from);
  const std::uint8_t kiss = 0, control = 0x03, pid = 0xF0;
  frame_put(f, &kiss, 1);
  frame_put(f, to.b, 7);
  frame_put(f, from.b, 7);
  frame_put(f, &control, 1);
  frame_put(f, &pid, 1);
  frame_put(f, &tag, 1);
  return f;
}

TEST_F(LoopTest, FrameNobodyTakesGoesAtTheEndOfItsFirstPassAtTheHead) {
  // A setup without a device, so that main_loop gets its frames only from the queue the test
  // fills.
  write_file("plr.cfg", "DEVICE none\nKISSTNC 1\nMYCALL N0CALL-1\n");
  printed(read_config);
  frame_buf* a = foreign_frame(1);
  frame_buf* b = foreign_frame(2);
  queue_append(&rx_queue, a);
  queue_append(&rx_queue, b);
  quit_requested = 1;  // one pass, as -q
  std::string out = printed(main_loop);
  // The head was nobody's and went; the frame behind it reached the head
  // only during the pass and waits for the next one.
  ASSERT_EQ(queue_count(&rx_queue), 1) << out;
  EXPECT_EQ(rx_queue.head, b);
  // Set before every call, so that each one makes a single pass. In this one b is at the head from
  // the start, and so it goes.
  quit_requested = 1;
  printed(main_loop);
  EXPECT_EQ(queue_count(&rx_queue), 0);
  // An empty queue at the start of a pass: nothing happens.
  quit_requested = 1;
  printed(main_loop);
  EXPECT_EQ(queue_count(&rx_queue), 0);
}
