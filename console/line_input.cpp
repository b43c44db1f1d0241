// console/line_input.cpp: see line_input.h.
#include "console/line_input.h"

#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "settings/flags.h"
#include "settings/settings.h"

namespace {
// The line being typed, kept between calls because a call may return before CR arrives. Both
// line_input variants work on this one copy through edit(), so a line begun with one goes on in
// the other. After each change edit_buffer holds a NUL at edit_length.
struct line_input_locals {
  char edit_buffer[line_input_capacity] = {};
  std::int16_t edit_length = 0;
};
}  // namespace
static constinit line_input_locals local{};

constexpr int key_ctrl_c = 3;
constexpr int key_backspace = 8;
constexpr int key_cr = 0x0D;
constexpr int key_esc = 0x1B;
// Leaves the last byte of the buffer for the NUL.
constexpr int max_length = line_input_capacity - 1;

static void erase_one() { std::fputs("\b \b", stdout); }

static int edit(char* dest, bool take_controls) {
  if (dest == nullptr) {
    local = line_input_locals{};
    return line_pending;
  }
  // The limit returns control to the caller even when keys keep arriving.
  for (int taken = 0; taken < line_input_keys_per_call; ++taken) {
    if (!console_key_waiting()) return line_pending;
    const int key = console_read_key();
    pass_work_done = 1;
    // Such a key still uses up one of the call's turns.
    if (key < 0) continue;  // a cursor or function key: no character
    switch (key & 0xFF) {
      case key_ctrl_c:
        return line_interrupt;
      case key_esc:
        // edit_length tells the two meanings of ESC apart, so a second ESC after an erased line
        // returns line_escape.
        if (local.edit_length == 0) return line_escape;
        for (int i = 0; i < local.edit_length; ++i) erase_one();
        local.edit_length = 0;
        local.edit_buffer[0] = '\0';
        break;
      case key_backspace:
        if (local.edit_length > 0) {
          erase_one();
          local.edit_buffer[--local.edit_length] = '\0';
        }
        break;
      case key_cr:
        std::fputs("\n\r", stdout);
        // At most 255 bytes are copied, so the NUL fits in `dest`. The editor keeps its own copy
        // of the line.
        std::memcpy(dest, local.edit_buffer,
                    static_cast<std::size_t>(local.edit_length));
        dest[local.edit_length] = '\0';
        return line_done;
      default:
        // A command line has no use for a control key: it would go to the
        // screen raw (ctrl-L clears it on some terminals) and into the line.
        if (!take_controls && (key & 0xFF) < 0x20) break;
        // With 254 characters held, one more is stored at index 254 and its NUL at 255; the next
        // key is dropped.
        if (local.edit_length < max_length) {
          local.edit_buffer[local.edit_length++] = static_cast<char>(key);
          local.edit_buffer[local.edit_length] = '\0';
          std::putchar(key & 0xFF);
        }
        break;
    }
  }
  return line_pending;
}

int line_input(char* dest) { return edit(dest, true); }

int line_input_text(char* dest) { return edit(dest, false); }

bool abort_key_pressed() {
  if (!console_key_waiting()) return false;
  const int key = console_read_key();
  pass_work_done = 1;
  // The whole key value is compared, not its low byte as in edit(), so a negative key never
  // aborts.
  if (key == key_esc || key == 'a' || key == 'A') {
    std::printf("Abort...\n");
    return true;
  }
  return false;
}

line_input_view line_input_test_view() {
  // The pointer leads into the live buffer, so its text changes with later keys or a reset.
  return {local.edit_buffer, local.edit_length};
}

void line_input_test_reset() { local = line_input_locals{}; }
