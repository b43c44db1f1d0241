// tnc/monitor.h: the frame monitor: one header line per frame, the text of
// text frames, a hex dump. Each only formats and prints on stdout; the
// callers decide when (the monitor, headers and hex switches).
#pragma once

#include <cstdint>

// Prints "[%x %s>%s %s cr=%02o,ctl=%02x,%s,pid=%02x]\n": KISS port, source,
// destination, "", the C and reserved bits of the destination and source
// SSID octets as two octal digits, the control byte, frame_type_text, the
// PID (0 when the frame has no byte 16). Prints nothing for 15 bytes or
// fewer. `bytes` starts at the KISS command byte.
void monitor_line(const std::uint8_t* bytes, int length);

// Longest text of frame_type_text with its terminator is 13 bytes.
inline constexpr int frame_type_text_size = 16;

// Writes the bracketed frame type of control byte `c` ("<I P R3 S2>",
// "<RR P/F R1>", "<UI>", "<???>") into `out`, which holds
// frame_type_text_size bytes, and returns `out`.
const char* frame_type_text(std::uint8_t c, char* out);

// Prints the information field (bytes 17 on) as text when the frame has at
// least 17 bytes, its PID is 0xF0 or 0xBB and every information byte is
// printable ASCII or white space; a line feed follows each carriage return,
// and a final "\n" unless the last byte was a carriage return. Else nothing.
// Vertical tab and form feed are shown as "^K" and "^L" (render_char):
// only CR, LF and tab act on the screen.
void monitor_text(const std::uint8_t* bytes, int length);

// Prints `length` bytes in lines of 16, each "%s\n" with a 74-character line:
// "%03X:" offset, blank, four groups of four "%02X" bytes separated by
// blanks, blank, the bytes shifted right one bit as characters, blank, the
// bytes as characters (non-printable as "."). A short last line is padded
// with blanks. No bytes, no lines.
void hex_dump(const std::uint8_t* bytes, int length);
