// platform/console.cpp: see console.h.
#include "platform/console.h"

#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/fatal.h"

namespace {
// Where the reader stands in an escape sequence. A cursor or function key
// sends ESC '[' params final (CSI), ESC 'O' final (SS3) or, on the Linux
// console, ESC '[' '[' letter; all of it is one key press to swallow.
enum class esc_state { none, esc, csi, csi_bracket, ss3 };

struct console_locals {
  bool raw_active = false;  // the terminal is in our mode and must go back
  bool handlers_set = false;
  termios saved{};      // the mode found at console_open
  bool at_end = false;  // no key will ever come again
  int ready = -1;       // a key decoded and not yet read
  int held = -1;        // a byte read ahead, to decode next
  esc_state esc = esc_state::none;
  int esc_length = 0;  // bytes of the sequence after ESC
  std::int64_t esc_deadline = 0;
  char codeset[40] = {};  // console_codeset, "" until found
  bool codeset_forced = false;
};
}  // namespace
static constinit console_locals local{};

// A lone ESC is told apart from the start of a sequence by time: the bytes
// of a sequence arrive together, a person types the next key much later.
constexpr int esc_wait_ms = 40;
// A sequence longer than this is not a key; it is dropped where it stands.
constexpr int esc_max_length = 16;

static void restore_at_exit() { console_close(); }

void console_buffer_output() {
  static char buffer[1 << 16];
  (void)std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

void console_open() {
  if (!local.handlers_set) {
    local.handlers_set = true;
    fatal_set_restore(console_close);
    std::atexit(restore_at_exit);
  }
  if (local.raw_active || !::isatty(STDIN_FILENO)) return;
  if (::tcgetattr(STDIN_FILENO, &local.saved) != 0) return;
  termios raw = local.saved;
  // Keys as bytes: no line editing, no echo, and ctrl-C, ctrl-Z, ctrl-S,
  // ctrl-Q, ctrl-V reach the program instead of the terminal driver. CR is
  // not turned into LF, so Enter reads as 13.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR |
                                        ISTRIP | BRKINT);
  // Output stays processed, so "\n" still starts a new line on the screen.
  raw.c_oflag |= OPOST | ONLCR;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
  local.raw_active = true;
}

void console_close() {
  if (!local.raw_active) return;
  std::fflush(stdout);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &local.saved);
  local.raw_active = false;
}

// Reads one byte if one is waiting, never blocking. A pipe at its end, a
// hung-up terminal or a closed stdin ends the keys for good.
static bool next_byte(int* byte) {
  if (local.held >= 0) {
    *byte = local.held;
    local.held = -1;
    return true;
  }
  if (local.at_end) return false;
  pollfd p{STDIN_FILENO, POLLIN, 0};
  int n = ::poll(&p, 1, 0);
  if (n <= 0) return false;
  if ((p.revents & POLLNVAL) != 0) {
    local.at_end = true;
    return false;
  }
  unsigned char c = 0;
  ssize_t r = ::read(STDIN_FILENO, &c, 1);
  if (r == 1) {
    *byte = c;
    return true;
  }
  if (r == 0 || (p.revents & (POLLHUP | POLLERR)) != 0) local.at_end = true;
  return false;
}

static int map_key(int byte) { return byte == 0x7F ? 8 : byte; }

// Feeds one byte into the escape reader. Sets local.ready when a key is
// complete; a finished sequence just returns to none.
static void take_byte(int b) {
  switch (local.esc) {
    case esc_state::none:
      if (b == 0x1B) {
        local.esc = esc_state::esc;
        local.esc_length = 0;
        local.esc_deadline = clock_monotonic_ms() + esc_wait_ms;
      } else {
        local.ready = map_key(b);
      }
      return;
    case esc_state::esc:
      if (b == '[') {
        local.esc = esc_state::csi;
        local.esc_length = 1;
      } else if (b == 'O') {
        local.esc = esc_state::ss3;
      } else {
        // ESC and then an ordinary key: both are keys of their own.
        local.esc = esc_state::none;
        local.ready = 27;
        local.held = b;
      }
      return;
    case esc_state::csi:
      if (local.esc_length == 1 && b == '[') {
        local.esc = esc_state::csi_bracket;
      } else if (b >= 0x40 && b <= 0x7E) {
        local.esc = esc_state::none;  // final byte: the key is swallowed
      } else if (b >= 0x20 && b <= 0x3F && local.esc_length < esc_max_length) {
        ++local.esc_length;  // parameter or intermediate byte
      } else {
        // Not a sequence after all: drop what was read, keep this byte.
        local.esc = esc_state::none;
        local.held = b;
      }
      return;
    case esc_state::csi_bracket:
    case esc_state::ss3:
      local.esc = esc_state::none;  // the one final byte
      return;
  }
}

bool console_key_waiting() {
  for (;;) {
    if (local.ready >= 0) return true;
    int b = -1;
    if (next_byte(&b)) {
      take_byte(b);
      continue;
    }
    if (local.esc == esc_state::none) return false;
    // Inside a sequence and nothing more to read yet.
    bool timed_out = clock_monotonic_ms() >= local.esc_deadline;
    if (!local.at_end && !timed_out) return false;
    if (local.esc == esc_state::esc) local.ready = 27;  // a lone ESC
    local.esc = esc_state::none;  // an unfinished sequence is dropped
  }
}

int console_read_key() {
  if (!console_key_waiting()) return -1;
  int key = local.ready;
  local.ready = -1;
  return key;
}

int console_fd() {
  // A byte read ahead or a half-read sequence needs no wait on the fd: the
  // next console_key_waiting decides it.
  return local.at_end ? -1 : STDIN_FILENO;
}

long console_wait_hint_ms() {
  if (local.esc == esc_state::none) return -1;
  const std::int64_t left = local.esc_deadline - clock_monotonic_ms();
  return left > 0 ? static_cast<long>(left) : 0;
}

void console_flush() { std::fflush(stdout); }

const char* console_codeset() {
  if (local.codeset[0] != '\0') return local.codeset;
  const char* name = "ANSI_X3.4-1968";
  // The environment's locale read on the side: setlocale would change how
  // the whole program reads and prints bytes.
  locale_t l = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (l != static_cast<locale_t>(0)) {
    const char* found = ::nl_langinfo_l(CODESET, l);
    if (found != nullptr && found[0] != '\0') name = found;
    std::snprintf(local.codeset, sizeof local.codeset, "%s", name);
    ::freelocale(l);
    return local.codeset;
  }
  // A locale that is named but not installed here (en_US.UTF-8 on a
  // machine that has only C.UTF-8): its name still says what the terminal
  // reads.
  static constexpr const char* vars[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  const char* named = nullptr;
  for (const char* var : vars) {
    const char* v = std::getenv(var);
    if (v != nullptr && v[0] != '\0') {
      named = v;
      break;
    }
  }
  if (named != nullptr && (::strcasestr(named, "UTF-8") != nullptr ||
                           ::strcasestr(named, "UTF8") != nullptr))
    name = "UTF-8";
  std::snprintf(local.codeset, sizeof local.codeset, "%s", name);
  return local.codeset;
}

bool console_utf8() {
  const char* c = console_codeset();
  return ::strcasecmp(c, "UTF-8") == 0 || ::strcasecmp(c, "UTF8") == 0;
}

void console_codeset_test_set(const char* codeset) {
  local.codeset_forced = codeset != nullptr;
  std::snprintf(local.codeset, sizeof local.codeset, "%s",
                codeset != nullptr ? codeset : "");
}

console_size_cells console_size() {
  static constexpr int fds[] = {STDOUT_FILENO, STDIN_FILENO};
  for (const int fd : fds) {
    winsize w{};
    if (::ioctl(fd, TIOCGWINSZ, &w) == 0 && w.ws_col > 0 && w.ws_row > 0)
      return {w.ws_col, w.ws_row};
  }
  return {80, 24};
}

void console_test_reset() {
  console_close();
  const bool handlers_set = local.handlers_set;
  const console_locals old = local;
  local = console_locals{};
  local.handlers_set = handlers_set;
  if (old.codeset_forced) {
    std::memcpy(local.codeset, old.codeset, sizeof local.codeset);
    local.codeset_forced = true;
  }
}
