// terminal/plrterm.h: terminal mode (console_mode 2), a hand-driven test of the
// connected link ax25_link. A command mode with the prompt "[S%d]cmd:" (the
// link's state plus one) takes CONNECT, DISCONNECT, MONITOR, K and CONVERS;
// in converse mode every typed line goes out as one information field ended
// by a CR. Connection changes are reported, and received fields are shown
// with a line feed after each CR and every control byte made visible.
// ESC on an empty line hands the keyboard back (console_mode 0) and leaves
// the link as it is.
#pragma once

#include <cstdint>

// Received bytes are shown by terminal_render_byte, which callers get here.
#include "console/render.h"

// The terminal's state, reset by plrterm_test_reset.
struct terminal_record {
  std::uint8_t term_step = 0;    // 0 entering (banner next pass), 1 running
  std::uint8_t converse = 0;     // 1: typed lines are sent; 0: command mode
  std::uint16_t prev_state = 0;  // link state at the end of the last pass
  char call_text[16] = "";       // last accepted CONNECT argument
  char term_line[256] = "";      // the line last completed by line_input
};
extern constinit terminal_record terminal;

// One step per main-loop pass; does nothing at all unless console_mode is 2.
// Entering: prints "\nTerminal mode(AX.25 LINK TEST)\n" and the prompt.
// Running: takes keys through line_input (at most 16 per pass); a completed
// line is a command (command mode) or is sent (converse mode: the line and
// a CR, one new field on the link's snd_queue whatever the link's state,
// lines up to 255 characters whatever paclen says); ctrl-C prints the
// prompt (and leaves converse mode) without running anything; then reports
// "\n*** CONNECTED to %s\n" (call_text) when the link went from S1 or S2 to
// S5, and "\n*** DISCONNECTED\n" when it fell to S1 (then command mode, and
// the banner and prompt again next pass); then shows at most one field from
// the link's rcv_queue and frees it. Sets pass_work_done when it printed,
// sent, or took a key or a field. Running out of memory for a typed line
// stops the program: "Assertion failed: 0, file plrterm, line 78".
void terminal_poll();

// Interprets one command line (at most 255 characters; not changed): it is
// upper-cased, its first word is the command, the second its argument
// (words split by blanks, tabs, CR and LF; a third word is ignored). The
// first matching keyword in the order CONNECT (1), DISCONNECT (1), MONITOR
// (1), K (1), CONVERS (4) runs:
//   CONNECT call    copies call into call_text, sets the link's peer_addr
//                   and raises conn_req. A call longer than 15 characters
//                   or refused by callsign_fits prints "?EH\n" and changes
//                   nothing; without an argument nothing happens.
//   DISCONNECT      raises the link's disc_req.
//   MONITOR         "MONITOR is ON\n"/"OFF"; with ON or OFF prints
//                   "MONITOR was %s\n" (old setting) and sets `monitor`;
//                   another argument prints "?EH\n".
//   K, CONVERS      converse mode on.
// An unmatched command word prints "?EH\n"; an empty line does nothing.
// Prints no prompt (terminal_poll does).
void terminal_command(const char* line);

// True when `word` equals `keyword`, or has exactly `abbrev_length`
// characters and equals that many leading characters of `keyword`.
[[nodiscard]] bool keyword_match(const char* word, const char* keyword,
                                 int abbrev_length);

// Restores the start values (the terminal owns no memory between passes).
void plrterm_test_reset();
