// tests/terminal/plrterm_test.cpp: terminal mode with keys from a pipe on
// stdin. The tests play the link's part on ax25_link: they set its state,
// push received fields onto rcv_queue and read snd_queue and the requests.
#include "terminal/plrterm.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ax25/ax25lnk.h"
#include "console/line_input.h"
#include "framelib/pblib.h"
#include "platform/console.h"
#include "settings/flags.h"
#include "settings/settings.h"
#include "tests/support/piped_keys.h"
#include "tests/support/test_util.h"

namespace {

void release_all(frame_queue* q) {
  while (auto* f = static_cast<frame_buf*>(queue_pop(q))) frame_free(f);
}

std::string bytes_of(const frame_buf* f) {
  return std::string(reinterpret_cast<const char*>(f->bytes()),
                     static_cast<std::size_t>(f->length));
}

std::vector<std::string> fields_of(const frame_queue& q) {
  std::vector<std::string> out;
  for (void* r = q.head; r != nullptr; r = queue_next(r))
    out.push_back(bytes_of(static_cast<const frame_buf*>(r)));
  return out;
}

void push_received(const std::string& field) {
  frame_buf* f = frame_alloc(static_cast<int>(field.size()));
  ASSERT_NE(f, nullptr);
  frame_put(f, field.data(), static_cast<int>(field.size()));
  queue_append(&ax25_link.rcv_queue, f);
}

void reset_all() {
  release_all(&ax25_link.rcv_queue);
  release_all(&ax25_link.snd_queue);
  ax25_link = ax25_link_record{};
  settings_test_reset();
  line_input_test_reset();
  plrterm_test_reset();
}

// Keys come from a pipe put on stdin; terminal mode has been opened.
struct TerminalTest : testing::Test {
  TerminalTest() {
    reset_all();
    console_mode = 2;
  }
  ~TerminalTest() override { reset_all(); }
  // Sends `bytes` (at most 16 keys, so one pass takes them all) and waits
  // until the console sees a key.
  void press(const std::string& bytes) { keys.press(bytes); }
  // One terminal pass; what it printed.
  static std::string pass() {
    return printed([] { terminal_poll(); });
  }
  // Presses `bytes` and runs one pass.
  std::string type(const std::string& bytes) {
    press(bytes);
    return pass();
  }
  piped_keys keys;
};

struct match_case {
  const char* word;
  const char* keyword;
  int abbrev;
  bool match;
};
const match_case match_cases[] = {
    {"C", "CONNECT", 1, true},         {"CONNECT", "CONNECT", 1, true},
    {"CO", "CONNECT", 1, false},       {"CON", "CONNECT", 1, false},
    {"CONNECTX", "CONNECT", 1, false}, {"", "CONNECT", 1, false},
    {"CONV", "CONVERS", 4, true},      {"CONVE", "CONVERS", 4, false},
    {"CONVERS", "CONVERS", 4, true},   {"CONVERSE", "CONVERS", 4, false},
    {"CON", "CONVERS", 4, false},      {"K", "K", 1, true},
    {"MO", "MONITOR", 1, false},       {"X", "CONNECT", 1, false},
};

TEST(KeywordMatch, Cases) {
  for (const match_case& c : match_cases) {
    SCOPED_TRACE(std::string(c.word) + " / " + c.keyword);
    EXPECT_EQ(keyword_match(c.word, c.keyword, c.abbrev), c.match);
  }
}

struct render_case {
  std::uint8_t byte;
  const char* shown;
};
const render_case render_cases[] = {
    {'a', "a"},     {' ', " "},     {'~', "~"},     {'^', "^"},
    {'\r', "\r\n"}, {'\n', "\n"},   {'\t', "\t"},   {'\b', "\b"},
    {'\a', "\a"},   {0x00, "^@"},   {0x01, "^A"},   {0x0C, "^L"},
    {0x1A, "^Z"},   {0x1B, "^["},   {0x1F, "^_"},   {0x7F, "^?"},
    {0x80, "~@"},   {0x84, "~D"},   {0x9B, "~["},   {0x9F, "~_"},
    {0xA0, "\xA0"}, {0xC3, "\xC3"}, {0xFF, "\xFF"},
};

TEST(TerminalRenderByte, Cases) {
  for (const render_case& c : render_cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    char out[4] = "xxx";
    const int n = terminal_render_byte(c.byte, out);
    EXPECT_EQ(std::string(out), c.shown);
    EXPECT_EQ(n, static_cast<int>(std::string(c.shown).size()));
  }
}

struct command_case {
  const char* what;
  const char* line;
  std::uint8_t monitor_before;
  const char* printed;
  std::uint8_t conn_req, disc_req, converse, monitor_after;
  const char* call_text;  // "OLD" unless the command set it
};
const command_case command_cases[] = {
    {"c with call", "c n0call-1", 1, "", 1, 0, 0, 1, "N0CALL-1"},
    {"CONNECT, tabs", "\tCONNECT\tpacsat-12\r\n", 1, "", 1, 0, 0, 1,
     "PACSAT-12"},
    {"third word ignored", "c ab1cd via x", 1, "", 1, 0, 0, 1, "AB1CD"},
    {"c alone", "c", 1, "", 0, 0, 0, 1, "OLD"},
    {"call too long", "c abcdefghijklmnopq", 1, "?EH\n", 0, 0, 0, 1, "OLD"},
    {"seven letters", "c abcdefg", 1, "?EH\n", 0, 0, 0, 1, "OLD"},
    {"ssid 16", "c n0call-16", 1, "?EH\n", 0, 0, 0, 1, "OLD"},
    {"CO", "co n0call", 1, "?EH\n", 0, 0, 0, 1, "OLD"},
    {"CON", "con", 1, "?EH\n", 0, 0, 0, 1, "OLD"},
    {"d", "d", 1, "", 0, 1, 0, 1, "OLD"},
    {"DISCONNECT", "disconnect", 1, "", 0, 1, 0, 1, "OLD"},
    {"DI", "di", 1, "?EH\n", 0, 0, 0, 1, "OLD"},
    {"k", "k", 1, "", 0, 0, 1, 1, "OLD"},
    {"CONV", "conv", 1, "", 0, 0, 1, 1, "OLD"},
    {"CONVERS", "Convers", 1, "", 0, 0, 1, 1, "OLD"},
    {"CONVE", "conve", 1, "?EH\n", 0, 0, 0, 1, "OLD"},
    {"m on", "m", 1, "MONITOR is ON\n", 0, 0, 0, 1, "OLD"},
    {"m off", "m", 0, "MONITOR is OFF\n", 0, 0, 0, 0, "OLD"},
    {"M OFF", "M OFF", 1, "MONITOR was ON\n", 0, 0, 0, 0, "OLD"},
    {"M ON", "m on", 0, "MONITOR was OFF\n", 0, 0, 0, 1, "OLD"},
    {"MONITOR ON", "monitor on", 1, "MONITOR was ON\n", 0, 0, 0, 1, "OLD"},
    {"m other", "m maybe", 1, "?EH\n", 0, 0, 0, 1, "OLD"},
    {"MO", "mo", 1, "?EH\n", 0, 0, 0, 1, "OLD"},
    {"unknown", "hello", 1, "?EH\n", 0, 0, 0, 1, "OLD"},
    {"empty", "", 1, "", 0, 0, 0, 1, "OLD"},
    {"blanks", "  \t ", 1, "", 0, 0, 0, 1, "OLD"},
};

TEST(TerminalCommand, Cases) {
  for (const command_case& c : command_cases) {
    SCOPED_TRACE(c.what);
    reset_all();
    std::snprintf(terminal.call_text, sizeof terminal.call_text, "OLD");
    monitor = c.monitor_before;
    EXPECT_EQ(printed([&] { terminal_command(c.line); }), c.printed);
    EXPECT_EQ(ax25_link.conn_req, c.conn_req);
    EXPECT_EQ(ax25_link.disc_req, c.disc_req);
    EXPECT_EQ(terminal.converse, c.converse);
    EXPECT_EQ(monitor, c.monitor_after);
    EXPECT_STREQ(terminal.call_text, c.call_text);
    if (c.conn_req != 0) {
      ax25_addr want{};
      callsign_to_addr(c.call_text, &want);
      EXPECT_EQ(addr_compare(&ax25_link.peer_addr, &want), 0);
    } else {
      const ax25_addr none{};
      EXPECT_EQ(addr_compare(&ax25_link.peer_addr, &none), 0);
    }
  }
  reset_all();
}

TEST_F(TerminalTest, ClosedTerminalTouchesNothing) {
  console_mode = 0;
  ax25_link.state = ax25_s5;
  push_received("data\r");
  press("m\r");
  EXPECT_EQ(pass(), "");
  EXPECT_EQ(terminal.prev_state, 0);
  EXPECT_EQ(terminal.term_step, 0);
  EXPECT_EQ(queue_count(&ax25_link.rcv_queue), 1);
  EXPECT_TRUE(console_key_waiting());  // the key was left for its owner
}

TEST_F(TerminalTest, ConnectThenWatchReportsConnectAndDisconnect) {
  EXPECT_EQ(pass(), "\nTerminal mode(AX.25 LINK TEST)\n[S1]cmd:");
  EXPECT_EQ(type("c n0call-1\r"), "c n0call-1\n\r[S1]cmd:");
  EXPECT_EQ(ax25_link.conn_req, 1);
  EXPECT_STREQ(terminal.call_text, "N0CALL-1");

  ax25_link.conn_req = 0;  // the link takes the request and sends SABM
  ax25_link.state = ax25_s2;
  EXPECT_EQ(pass(), "");
  ax25_link.state = ax25_s5;
  EXPECT_EQ(pass(), "\n*** CONNECTED to N0CALL-1\n");
  EXPECT_EQ(pass(), "");  // reported once

  EXPECT_EQ(type("k\r"), "k\n\r");  // converse mode: no prompt
  ax25_link.state = ax25_s1;        // the peer dropped the link
  EXPECT_EQ(pass(), "\n*** DISCONNECTED\n");
  EXPECT_EQ(terminal.converse, 0);
  EXPECT_EQ(pass(), "\nTerminal mode(AX.25 LINK TEST)\n[S1]cmd:");
  EXPECT_EQ(console_mode, 2);
}

TEST_F(TerminalTest, DisconnectRequestAndStatesInPrompt) {
  ax25_link.state = ax25_s5;
  EXPECT_EQ(pass(), "\nTerminal mode(AX.25 LINK TEST)\n[S5]cmd:");
  EXPECT_EQ(type("d\r"), "d\n\r[S5]cmd:");
  EXPECT_EQ(ax25_link.disc_req, 1);
  ax25_link.state = ax25_s4;
  EXPECT_EQ(pass(), "");
  ax25_link.state = ax25_s1;
  EXPECT_EQ(pass(), "\n*** DISCONNECTED\n");
  EXPECT_EQ(pass(), "\nTerminal mode(AX.25 LINK TEST)\n[S1]cmd:");
}

TEST_F(TerminalTest, EnteringWhileConnectedPrintsNoConnectMessage) {
  ax25_link.state = ax25_s5;
  std::snprintf(terminal.call_text, sizeof terminal.call_text, "AB1CD");
  EXPECT_EQ(pass(), "\nTerminal mode(AX.25 LINK TEST)\n[S5]cmd:");
  EXPECT_EQ(pass(), "");
  // A connect from S4 or S7 is no new connection either.
  ax25_link.state = ax25_s7;
  EXPECT_EQ(pass(), "");
  ax25_link.state = ax25_s5;
  EXPECT_EQ(pass(), "");
}

// A new CONNECT (or an upload's) resets the link within the link's own
// pass: the terminal sees S5, then S2, then S5 with the new station.
TEST_F(TerminalTest, ConnectWhileConnectedReportsTheNewStation) {
  ax25_link.state = ax25_s5;
  (void)pass();
  EXPECT_EQ(type("c ab1cd-2\r"), "c ab1cd-2\n\r[S5]cmd:");
  ax25_link.state = ax25_s2;
  EXPECT_EQ(pass(), "");
  ax25_link.state = ax25_s5;
  EXPECT_EQ(pass(), "\n*** CONNECTED to AB1CD-2\n");
}

TEST_F(TerminalTest, ConverseSendsLinesAsTypedWithCr) {
  (void)pass();
  EXPECT_EQ(type("conv\r"), "conv\n\r");
  EXPECT_EQ(terminal.converse, 1);
  (void)type("Hello\r");
  (void)type("\r");
  (void)type("c x\r");  // not a command in converse mode
  EXPECT_EQ(fields_of(ax25_link.snd_queue),
            (std::vector<std::string>{"Hello\r", "\r", "c x\r"}));
  EXPECT_EQ(ax25_link.conn_req, 0);
  // Lines wait on snd_queue while no connection is up.
  EXPECT_EQ(ax25_link.state, ax25_s1);
}

TEST_F(TerminalTest, LongestLineIsOneField) {
  (void)pass();
  (void)type("k\r");
  const std::string line(255, 'x');
  for (std::size_t i = 0; i < line.size(); i += 16)
    (void)type(line.substr(i, 16));
  (void)type("\r");
  ASSERT_EQ(queue_count(&ax25_link.snd_queue), 1);
  EXPECT_EQ(fields_of(ax25_link.snd_queue)[0], line + "\r");
}

TEST_F(TerminalTest, CtrlCLeavesConverseAndDropsTheHalfLine) {
  (void)pass();
  (void)type("k\r");
  EXPECT_EQ(type("abc\x03"), "abc[S1]cmd:");
  EXPECT_EQ(terminal.converse, 0);
  EXPECT_EQ(ax25_link.snd_queue.head, nullptr);
  // The editor starts empty again: "m" alone is the command.
  EXPECT_EQ(type("m\r"), "m\n\rMONITOR is ON\n[S1]cmd:");
}

TEST_F(TerminalTest, CtrlCInCommandModeRunsNothing) {
  (void)pass();
  EXPECT_EQ(type("m off\r"), "m off\n\rMONITOR was ON\n[S1]cmd:");
  EXPECT_EQ(type("m on\x03"), "m on[S1]cmd:");
  EXPECT_EQ(monitor, 0);  // neither the last line nor the half line ran
  EXPECT_EQ(type("\r"), "\n\r[S1]cmd:");  // empty line: the prompt only
}

TEST_F(TerminalTest, EscOnEmptyLineLeavesAndKeepsTheConnection) {
  ax25_link.state = ax25_s5;
  std::snprintf(terminal.call_text, sizeof terminal.call_text, "PACSAT-12");
  (void)pass();
  (void)type("k\r");
  // ESC on a typed line only erases it.
  // A lone ESC is a key once the console has waited for a sequence after
  // it, so it goes in a press of its own.
  EXPECT_EQ(type("ab"), "ab");
  EXPECT_EQ(type("\x1b"), "\b \b\b \b");
  EXPECT_EQ(console_mode, 2);
  push_received("kept\r");
  EXPECT_EQ(type("\x1b"), "\nExit terminal mode...\n");
  EXPECT_EQ(console_mode, 0);
  EXPECT_EQ(terminal.converse, 0);
  EXPECT_EQ(ax25_link.disc_req, 0);
  EXPECT_EQ(ax25_link.state, ax25_s5);
  EXPECT_EQ(queue_count(&ax25_link.rcv_queue), 1);  // waits for the terminal
  EXPECT_EQ(ax25_link.snd_queue.head, nullptr);

  console_mode = 2;  // key T again
  EXPECT_EQ(pass(), "\nTerminal mode(AX.25 LINK TEST)\n[S5]cmd:");
  EXPECT_EQ(pass(), "kept\r\n");
}

TEST_F(TerminalTest, ReceivedFieldsShownOnePerPassAndSafely) {
  ax25_link.state = ax25_s5;
  (void)pass();
  push_received("abc\r");
  push_received("\x1b[2J\x1b]0;owned\a\r\n");
  push_received(
      std::string("a\0b\x9b"
                  "31m",
                  7));
  push_received("");
  EXPECT_EQ(pass(), "abc\r\n");
  EXPECT_EQ(pass(), "^[[2J^[]0;owned\a\r\n\n");
  EXPECT_EQ(pass(), "a^@b~[31m");
  EXPECT_EQ(pass(), "");
  EXPECT_EQ(ax25_link.rcv_queue.head, nullptr);

  // A full 256-byte field of every byte value.
  std::string all;
  std::string want;
  for (int b = 0; b < 256; ++b) {
    all.push_back(static_cast<char>(b));
    char out[4];
    terminal_render_byte(static_cast<std::uint8_t>(b), out);
    want += out;
  }
  push_received(all);
  const std::string shown = pass();
  EXPECT_EQ(shown, want);
  EXPECT_EQ(shown.find('\x1b'), std::string::npos);
  EXPECT_EQ(shown.find('\0'), std::string::npos);
  EXPECT_EQ(shown.find('\x9b'), std::string::npos);
  // Still working.
  EXPECT_EQ(type("m\r"), "m\n\rMONITOR is ON\n[S5]cmd:");
}

TEST_F(TerminalTest, WorkFlagFollowsWhatThePassDid) {
  pass_work_done = 0;
  (void)pass();
  EXPECT_EQ(pass_work_done, 1);  // the banner
  pass_work_done = 0;
  (void)pass();
  EXPECT_EQ(pass_work_done, 0);  // nothing to do
  push_received("x");
  (void)pass();
  EXPECT_EQ(pass_work_done, 1);
  pass_work_done = 0;
  ax25_link.state = ax25_s5;
  (void)pass();
  EXPECT_EQ(pass_work_done, 1);  // the connect message
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif
#else
constexpr bool address_sanitizer = false;
#endif

void* volatile memory_sink = nullptr;

// Caps the address space at what the process maps now and uses up the
// heap, so the next small allocation fails (nothing may be freed after). For a
// death test's child only.
void exhaust_memory() {
  unsigned long pages = 0;
  {
    std::ifstream statm("/proc/self/statm");  // closed (buffer freed) first
    statm >> pages;
  }
  rlimit as{};
  getrlimit(RLIMIT_AS, &as);
  as.rlim_cur = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE);
  setrlimit(RLIMIT_AS, &as);
  // Each block links to the one before, so the compiler cannot drop the
  // allocations as unused.
  void* chain = nullptr;
  for (std::size_t size : {std::size_t{4096}, std::size_t{16}}) {
    while (void* p = std::malloc(size)) {
      *static_cast<void**>(p) = chain;
      chain = p;
    }
  }
  memory_sink = chain;
}

using TerminalDeathTest = TerminalTest;

TEST_F(TerminalDeathTest, NoMemoryForATypedLineStopsWithLine78) {
  if (address_sanitizer)
    GTEST_SKIP() << "the address sanitizer needs its address space";
  (void)pass();
  (void)type("k\r");
  press("x\r");
  EXPECT_DEATH(
      {
        exhaust_memory();
        terminal_poll();
      },
      "Assertion failed: 0, file plrterm, line 78\n");
}

}  // namespace
