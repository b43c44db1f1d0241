// tests/platform/console_test.cpp: keys from a pipe and from a terminal, the
// terminal's key mode and its restoring on every way out.
#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fatal.h"
#include "platform/idle.h"

namespace {

// Puts `fd` on the test's stdin for the life of the fixture part using it.
struct stdin_swap {
  explicit stdin_swap(int fd) : saved(::dup(STDIN_FILENO)) {
    ::dup2(fd, STDIN_FILENO);
  }
  ~stdin_swap() {
    console_test_reset();
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
  }
  int saved;
};

// Reads every key that arrives within a generous time, ending early when
// `want` keys came or the input has ended.
std::vector<int> read_keys(std::size_t want) {
  std::vector<int> keys;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (keys.size() < want && std::chrono::steady_clock::now() < deadline) {
    if (console_key_waiting()) {
      keys.push_back(console_read_key());
      continue;
    }
    if (console_fd() < 0) break;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    ::poll(&p, 1, 5);
  }
  return keys;
}

void write_all(int fd, const std::string& bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()),
            static_cast<ssize_t>(bytes.size()));
}

struct pty_pair {
  pty_pair() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~pty_pair() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
  termios mode() const {
    termios t{};
    ::tcgetattr(slave, &t);
    return t;
  }
  int master = -1;
  int slave = -1;
};

bool same_mode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_lflag == b.c_lflag && a.c_cflag == b.c_cflag &&
         a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

}  // namespace

struct key_case {
  const char* what;
  std::string bytes;
  std::vector<int> keys;
};

TEST(ConsoleKeys, PipeBytesAreKeysAndKeySequencesAreSwallowed) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  stdin_swap swap(p[0]);
  ::close(p[0]);
  console_open();  // not a terminal: nothing to set, keys are the bytes
  const key_case cases[] = {
      {"plain keys", "qI ?", {'q', 'I', ' ', '?'}},
      {"control codes", "\x01\x03\x0b\x13\x16\x18", {1, 3, 11, 19, 22, 24}},
      {"DEL reads as backspace", "\x7f\x08", {8, 8}},
      {"cursor keys",
       "\x1b[A\x1b[D\x1bOA"
       "a",
       {'a'}},
      {"Home, End, F1 in the forms terminals send",
       "\x1b[H\x1bOH\x1b[1~\x1bOP\x1b[[A"
       "b",
       {'b'}},
      {"function keys with parameters",
       "\x1b[15~\x1b[1;5D\x1b[24;2~"
       "c",
       {'c'}},
      {"ESC then an ordinary key: two keys", "\x1bx", {27, 'x'}},
      {"ESC ESC then an arrow",
       "\x1b\x1b[B"
       "d",
       {27, 'd'}},
      {"broken sequence keeps the byte that broke it", "\x1b[1\x01", {1}},
  };
  for (const key_case& c : cases) {
    SCOPED_TRACE(c.what);
    write_all(p[1], c.bytes);
    EXPECT_EQ(read_keys(c.keys.size()), c.keys);
  }
  // A lone ESC with nothing after it is the ESC key, once the moment has
  // passed in which the rest of a sequence would have come.
  write_all(p[1], "\x1b");
  EXPECT_EQ(read_keys(1), std::vector<int>{27});
  EXPECT_EQ(console_read_key(), -1);  // nothing waiting
  // End of the pipe: the last bytes still come, then no key ever again.
  write_all(p[1], "z\x1b[");
  ::close(p[1]);
  EXPECT_EQ(read_keys(5), std::vector<int>{'z'});
  EXPECT_FALSE(console_key_waiting());
  EXPECT_EQ(console_fd(), -1);
}

TEST(ConsoleTerminal, KeyModeWhileOpenAndTheOldModeAfter) {
  pty_pair pty;
  ASSERT_GE(pty.slave, 0);
  const termios before = pty.mode();
  ASSERT_NE(before.c_lflag & ISIG, 0u);  // a fresh pty is in line mode
  stdin_swap swap(pty.slave);
  console_open();
  console_open();  // a second open changes nothing
  const termios raw = pty.mode();
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u);
  EXPECT_EQ(raw.c_oflag & (OPOST | ONLCR),
            static_cast<tcflag_t>(OPOST | ONLCR));
  // ctrl-C, ctrl-S, ctrl-Z, ctrl-V, Enter and Backspace arrive as codes.
  write_all(pty.master, "\x03\x13\x1a\x16\r\x7f");
  EXPECT_EQ(read_keys(6), (std::vector<int>{3, 19, 26, 22, 13, 8}));
  EXPECT_EQ(console_fd(), STDIN_FILENO);
  console_close();
  EXPECT_TRUE(same_mode(pty.mode(), before));
  console_close();  // again: harmless
  EXPECT_TRUE(same_mode(pty.mode(), before));
}

TEST(ConsoleTerminalDeathTest, ModeIsRestoredOnEveryEarlyEnd) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child shares our pty
  pty_pair pty;
  ASSERT_GE(pty.slave, 0);
  const termios before = pty.mode();
  stdin_swap swap(pty.slave);
  EXPECT_DEATH(
      {
        console_open();
        fatal_check("pbkiss", 203);
      },
      "^Assertion failed: 0, file pbkiss, line 203\n");
  EXPECT_TRUE(same_mode(pty.mode(), before)) << "after fatal_check";
  EXPECT_EXIT(
      {
        console_open();
        program_exit(1);
      },
      testing::ExitedWithCode(1), "");
  EXPECT_TRUE(same_mode(pty.mode(), before)) << "after program_exit";
  EXPECT_EXIT(
      {
        console_open();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_TRUE(same_mode(pty.mode(), before)) << "after exit";
}

// A lone ESC that arrives just before an unbounded idle wait is read by the
// wait's own keyboard test; the wait must then end when the ESC's short
// deadline passes (instead of sleeping on a descriptor that has nothing
// more to give), so that the ESC reaches its owner.
TEST(ConsoleIdleDeathTest, LoneEscReadByTheWaitIsNotSleptOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto wait_for_the_esc = [] {
    int p[2];
    if (::pipe(p) != 0) std::_Exit(2);
    ::dup2(p[0], STDIN_FILENO);
    console_open();
    if (::write(p[1], "\x1b", 1) != 1) std::_Exit(3);
    ::alarm(10);  // a wait that never ends dies here instead
    for (int i = 0; i < 3 && !console_key_waiting(); ++i)
      (void)idle_wait(-1, false, -1);
    std::_Exit(console_read_key() == 27 ? 0 : 4);
  };
  EXPECT_EXIT(wait_for_the_esc(), ::testing::ExitedWithCode(0), "");
}

// The same for a whole key completed by the wait's own keyboard test: with
// no descriptor left to wake it, the wait must still end soon.
TEST(ConsoleIdleDeathTest, KeyReadByTheWaitIsNotSleptOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto wait_for_the_key = [] {
    int p[2];
    if (::pipe(p) != 0) std::_Exit(2);
    ::dup2(p[0], STDIN_FILENO);
    console_open();
    if (::write(p[1], "i", 1) != 1) std::_Exit(3);
    ::alarm(10);  // a wait that never ends dies here instead
    while (!console_key_waiting()) {
      pollfd fd{STDIN_FILENO, POLLIN, 0};
      ::poll(&fd, 1, 5);
    }
    (void)idle_wait(-1, false, -1);
    std::_Exit(console_read_key() == 'i' ? 0 : 4);
  };
  EXPECT_EXIT(wait_for_the_key(), ::testing::ExitedWithCode(0), "");
}

namespace {

TEST(ConsoleCodeset, FromTheLocaleOfTheEnvironment) {
  struct codeset_case {
    const char* lc_all;
    bool utf8;
  };
  const codeset_case cases[] = {
      {"C", false},
      {"C.UTF-8", true},
      // Named but not installed on this machine: the name still tells.
      {"xx_YY.UTF-8", true},
      {"xx_YY.utf8", true},
      {"xx_YY.ISO-8859-1", false},
  };
  const char* old = std::getenv("LC_ALL");
  const std::string saved = old != nullptr ? old : "";
  for (const codeset_case& c : cases) {
    SCOPED_TRACE(c.lc_all);
    ::setenv("LC_ALL", c.lc_all, 1);
    console_codeset_test_set(nullptr);  // found anew
    EXPECT_EQ(console_utf8(), c.utf8) << console_codeset();
  }
  if (old != nullptr)
    ::setenv("LC_ALL", saved.c_str(), 1);
  else
    ::unsetenv("LC_ALL");
  console_codeset_test_set(nullptr);
  // Without a terminal: 80 x 24.
  const console_size_cells size = console_size();
  if (::isatty(STDOUT_FILENO) == 0 && ::isatty(STDIN_FILENO) == 0) {
    EXPECT_EQ(size.columns, 80);
    EXPECT_EQ(size.rows, 24);
  }
}

}  // namespace
