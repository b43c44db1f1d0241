// console/render.h: bytes from outside (a peer, the TNC, the satellite)
// made safe to show on the user's terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// How one received byte is written to the console, into `out` (at least 4
// bytes), NUL-terminated; returns the number of characters (1..3). CR
// becomes CR LF; LF, tab, backspace and bell stay; the other control bytes
// 0x00-0x1F and DEL show in caret notation ("^@", "^[", "^?"), and
// 0x80-0x9F likewise after a tilde ("~@" for 0x80, "~[" for 0x9B); every
// other byte stays as it is. So a peer cannot drive the user's terminal
// with escape or control sequences (terminal mode, the TNC's echo).
int terminal_render_byte(std::uint8_t byte, char* out);

// Text from the satellite (titles, names, callsigns, message bodies: anyone
// can upload a file) is shown by one rule, the caret and tilde forms above
// with nothing let through but layout: BS and BEL show as "^H" and "^G",
// an ESC is always "^[", DEL "^?", a C1 control "~X".
struct render_options {
  // The console reads UTF-8: a well-formed multi-byte character passes
  // whole (one that codes a C1 control, U+0080-U+009F, shows as "~X"); a
  // byte that is not part of one is shown as on any other console.
  bool utf8 = false;
  // LF, CR and TAB stay as layout (a body). Off: they show as "^J", "^M"
  // and "^I" too, for text that must stay on its line (a title, a name).
  bool layout = true;
};

// One character of satellite text as shown.
struct rendered_char {
  char text[5];          // NUL-terminated
  std::uint8_t length;   // bytes in `text`, 1..4
  std::uint8_t columns;  // screen columns: 0 for LF, CR and TAB kept as
                         // layout, 2 for a wide (CJK) character, else 1
  std::uint8_t taken;    // input bytes it stands for, 1..4
};

// The character that starts at bytes[0] (`n` >= 1 bytes available).
[[nodiscard]] rendered_char render_char(const std::uint8_t* bytes,
                                        std::size_t n, render_options o);

// Appends the shown form of bytes[0..n) to `out`.
void render_text(const std::uint8_t* bytes, std::size_t n, render_options o,
                 std::string* out);

// A one-line field of at most `max_bytes` bytes (it ends earlier at a NUL),
// shown without layout, cut to `width` columns and padded with blanks to
// them: printf's "%-W.Ws" for the shown form. A character that would not
// fit whole is left out, so no caret pair or multi-byte character is cut.
[[nodiscard]] std::string render_field(const char* s, std::size_t max_bytes,
                                       int width, bool utf8);

// A one-line field shown whole (no cut, no padding).
[[nodiscard]] std::string render_field(const char* s, std::size_t max_bytes,
                                       bool utf8);
