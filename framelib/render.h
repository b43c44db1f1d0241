// framelib/render.h: bytes from outside (a peer, the TNC) made safe to
// show on the user's terminal.
#pragma once

#include <cstdint>

// How one received byte is written to the console, into `out` (at least 4
// bytes), NUL-terminated; returns the number of characters (1..3). CR
// becomes CR LF; LF, tab, backspace and bell stay; the other control bytes
// 0x00-0x1F and DEL show in caret notation ("^@", "^[", "^?"), and
// 0x80-0x9F likewise after a tilde ("~@" for 0x80, "~[" for 0x9B); every
// other byte stays as it is. So a peer cannot drive the user's terminal
// with escape or control sequences (terminal mode, the TNC's echo).
int terminal_render_byte(std::uint8_t byte, char* out);
