// console/line_input.h: the non-blocking console line editor and the abort
// key, shared by the List-Dir browser and the terminal mode.
#pragma once

#include <cstdint>

inline constexpr int line_input_capacity = 256;  // 255 characters and a NUL
inline constexpr int line_input_keys_per_call = 16;

// Line editor results.
inline constexpr int line_pending = 0;       // no complete line yet
inline constexpr int line_done = 0x0D;       // CR: the line is in `dest`
inline constexpr int line_escape = 0x1B;     // ESC on an empty line
inline constexpr int line_interrupt = 0x03;  // ctrl-C

// line_input(nullptr) empties the editor and returns 0. Otherwise takes at
// most 16 waiting keys, echoing as it goes (straight to stdout):
//   ctrl-C     returns 3 at once; what was typed stays until the next reset.
//   ESC        on an empty line returns 0x1B; else erases the line on the
//              screen (backspace, blank, backspace per character) and in
//              the editor, and goes on.
//   Backspace  (8) erases the last character, if any.
//   CR         echoes "\n\r", copies the line NUL-terminated into `dest`
//              (which holds line_input_capacity bytes) and returns 0x0D.
//   other      appended and echoed while the line holds fewer than 255
//              characters; dropped without echo after that.
// Returns 0 when no line was completed. It does not reset itself after a
// completed line: the caller resets it before the next one. Sets
// pass_work_done when it took a key.
int line_input(char* dest);

// line_input for a command line (List-Dir): the same, except that a
// control key other than the editor's own (ctrl-C, ESC, backspace, CR) is
// dropped without echo instead of being appended.
int line_input_text(char* dest);

// When a key is waiting it is read: ESC, a or A print "Abort...\n" and give
// true; any other key is thrown away and gives false. No key: false. Sets
// pass_work_done when it took a key.
[[nodiscard]] bool abort_key_pressed();

// The editor's content (tests).
struct line_input_view {
  const char* text;  // NUL-terminated
  int length;
};
[[nodiscard]] line_input_view line_input_test_view();
void line_input_test_reset();
