// terminal/plrterm.cpp: see plrterm.h.
#include "terminal/plrterm.h"

#include <cstdio>
#include <cstring>

#include "ax25/ax25lnk.h"
#include "console/line_input.h"
#include "framelib/pblib.h"
#include "platform/fatal.h"
#include "settings/flags.h"
#include "settings/settings.h"

constinit terminal_record terminal{};

constexpr std::uint8_t console_terminal = 2;
constexpr std::uint8_t step_entering = 0;
constexpr std::uint8_t step_running = 1;
// call_text holds 15 characters and the NUL.
constexpr std::size_t call_text_max = sizeof terminal.call_text - 1;
constexpr std::size_t line_max = sizeof terminal.term_line - 1;

namespace {
enum class term_cmd { connect, disconnect, monitor, converse };
struct keyword_row {
  const char* keyword;
  int abbrev_length;
  term_cmd cmd;
};
}  // namespace

// Tried in this order: the first match wins, so C is CONNECT and never
// CONVERS, whose shortest form is CONV.
constexpr keyword_row keywords[] = {
    {"CONNECT", 1, term_cmd::connect},  {"DISCONNECT", 1, term_cmd::disconnect},
    {"MONITOR", 1, term_cmd::monitor},  {"K", 1, term_cmd::converse},
    {"CONVERS", 4, term_cmd::converse},
};

bool keyword_match(const char* word, const char* keyword, int abbrev_length) {
  if (std::strcmp(word, keyword) == 0) return true;
  if (abbrev_length <= 0) return false;
  const auto n = static_cast<std::size_t>(abbrev_length);
  return std::strlen(word) == n && std::strncmp(word, keyword, n) == 0;
}

static bool is_separator(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Copies the next word of `*p` into `word` (capacity line_max + 1) and moves
// `*p` past it; an empty `word` when none is left.
static void next_word(const char** p, char* word) {
  const char* s = *p;
  while (*s != '\0' && is_separator(*s)) ++s;
  std::size_t n = 0;
  while (*s != '\0' && !is_separator(*s) && n < line_max) word[n++] = *s++;
  word[n] = '\0';
  *p = s;
}

static void print_eh() { std::printf("?EH\n"); }

static void do_connect(const char* call) {
  if (call[0] == '\0') return;
  // callsign_fits also bounds the text well below call_text's 15 characters;
  // the length test keeps the copy safe whatever it allows.
  if (std::strlen(call) > call_text_max || !callsign_fits(call)) {
    print_eh();
    return;
  }
  std::snprintf(terminal.call_text, sizeof terminal.call_text, "%s", call);
  callsign_to_addr(terminal.call_text, &ax25_link.peer_addr);
  ax25_link.conn_req = 1;
}

static void do_monitor(const char* arg) {
  const char* now = monitor != 0 ? "ON" : "OFF";
  if (arg[0] == '\0') {
    std::printf("MONITOR is %s\n", now);
  } else if (std::strcmp(arg, "ON") == 0) {
    std::printf("MONITOR was %s\n", now);
    monitor = 1;
  } else if (std::strcmp(arg, "OFF") == 0) {
    std::printf("MONITOR was %s\n", now);
    monitor = 0;
  } else {
    print_eh();
  }
}

void terminal_command(const char* line) {
  char upper[sizeof terminal.term_line];
  std::size_t n = 0;
  for (; line[n] != '\0' && n < line_max; ++n) {
    const char c = line[n];
    upper[n] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  upper[n] = '\0';

  char word[sizeof upper];
  char arg[sizeof upper];
  const char* p = upper;
  next_word(&p, word);
  next_word(&p, arg);
  if (word[0] == '\0') return;

  for (const keyword_row& k : keywords) {
    if (!keyword_match(word, k.keyword, k.abbrev_length)) continue;
    switch (k.cmd) {
      case term_cmd::connect:
        do_connect(arg);
        return;
      case term_cmd::disconnect:
        ax25_link.disc_req = 1;
        return;
      case term_cmd::monitor:
        do_monitor(arg);
        return;
      case term_cmd::converse:
        terminal.converse = 1;
        return;
    }
  }
  print_eh();
}

static void print_prompt() { std::printf("[S%d]cmd:", ax25_link.state + 1); }

// The typed line and a CR as one new information field for the link.
static void send_line(const char* line) {
  const std::size_t length = std::strlen(line);
  frame_buf* f = frame_alloc(static_cast<int>(length) + 1);
  if (f == nullptr) fatal_check("plrterm", 78);
  frame_put(f, line, static_cast<int>(length));
  const char cr = '\r';
  frame_put(f, &cr, 1);
  queue_append(&ax25_link.snd_queue, f);
}

// Step 2 of a running pass, for a key code other than 0. Returns false when
// the terminal was closed (the pass ends).
static bool handle_key(int code) {
  if (code == line_escape) {
    terminal.term_step = step_entering;
    terminal.converse = 0;
    console_mode = 0;
    std::printf("\nExit terminal mode...\n");
    (void)line_input(nullptr);
    return false;
  }
  if (terminal.converse == 0) {
    // ctrl-C leaves term_line as the previous line: it is not run again.
    if (code == line_done) terminal_command(terminal.term_line);
    if (terminal.converse == 0) print_prompt();
  } else if (code == line_interrupt) {
    terminal.converse = 0;
    print_prompt();
  } else if (code == line_done) {
    send_line(terminal.term_line);
  }
  (void)line_input(nullptr);
  return true;
}

static void watch_connection() {
  const std::uint16_t before = terminal.prev_state;
  const std::uint8_t now = ax25_link.state;
  if ((before == ax25_s1 || before == ax25_s2) && now == ax25_s5) {
    std::printf("\n*** CONNECTED to %s\n", terminal.call_text);
    pass_work_done = 1;
  }
  if (before != ax25_s1 && now == ax25_s1) {
    std::printf("\n*** DISCONNECTED\n");
    terminal.converse = 0;
    terminal.term_step = step_entering;
    pass_work_done = 1;
  }
}

static void show_one_field() {
  auto* f = static_cast<frame_buf*>(queue_pop(&ax25_link.rcv_queue));
  if (f == nullptr) return;
  const std::uint8_t* b = f->bytes();
  char shown[4];
  for (int i = 0; i < f->length; ++i) {
    terminal_render_byte(b[i], shown);
    std::fputs(shown, stdout);
  }
  frame_free(f);
  pass_work_done = 1;
}

void terminal_poll() {
  if (console_mode != console_terminal) return;
  if (terminal.term_step == step_entering) {
    std::printf("\nTerminal mode(AX.25 LINK TEST)\n");
    (void)line_input(nullptr);
    terminal.prev_state = ax25_link.state;
    terminal.converse = 0;
    print_prompt();
    terminal.term_step = step_running;
    pass_work_done = 1;
  } else {
    const int code = line_input(terminal.term_line);
    if (code == line_pending || handle_key(code)) {
      watch_connection();
      show_one_field();
    }
  }
  terminal.prev_state = ax25_link.state;
}

void plrterm_test_reset() { terminal = terminal_record{}; }
