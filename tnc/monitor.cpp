// tnc/monitor.cpp: see monitor.h.
#include "tnc/monitor.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "console/render.h"
#include "framelib/pblib.h"
#include "wire/ax25_frame.h"

using ax25_frame::control_at;
using ax25_frame::dest_at;
using ax25_frame::DISC;
using ax25_frame::DM;
using ax25_frame::info_at;
using ax25_frame::kiss_at;
using ax25_frame::PF;
using ax25_frame::pid_at;
using ax25_frame::PID_FILE;
using ax25_frame::PID_NONE;
using ax25_frame::SABM;
using ax25_frame::source_at;
using ax25_frame::ssid_at;
using ax25_frame::UA;
using ax25_frame::UI;

static bool printable(std::uint8_t b) { return b >= 0x20 && b <= 0x7E; }

// The bytes monitor_text accepts as text; others such as ESC, backspace or anything above 0x7E
// make it print nothing for the whole frame.
static bool text_byte(std::uint8_t b) {
  return printable(b) || b == '\t' || b == '\n' || b == '\v' || b == '\f' ||
         b == '\r';
}

// The C bit and the two reserved bits of an SSID octet.
static int cr_bits(std::uint8_t ssid_octet) { return (ssid_octet >> 5) & 7; }

void monitor_line(const std::uint8_t* bytes, int length) {
  // From here on the control byte exists, and with it both addresses in front of it; only the PID
  // may still be absent.
  if (length <= control_at) return;
  ax25_addr dst{};
  ax25_addr src{};
  for (int i = 0; i < 7; ++i) {
    dst.b[i] = bytes[dest_at + i];
    src.b[i] = bytes[source_at + i];
  }
  char dst_text[10];
  char src_text[10];
  addr_to_callsign(&dst, dst_text);
  addr_to_callsign(&src, src_text);
  char type[frame_type_text_size];
  // Three bits from each address, destination first, so each becomes one octal digit: SSID octets
  // 0xE0 and 0x60 give 7 and 3, printed as cr=73.
  const int cr = cr_bits(dst.b[ssid_at]) << 3 | cr_bits(src.b[ssid_at]);
  const int pid = length > pid_at ? bytes[pid_at] : 0;
  std::printf(
      "[%x %s>%s %s cr=%02o,ctl=%02x,%s,pid=%02x]\n", bytes[kiss_at] >> 4,
      src_text, dst_text, "", static_cast<unsigned>(cr), bytes[control_at],
      frame_type_text(bytes[control_at], type), static_cast<unsigned>(pid));
}

const char* frame_type_text(std::uint8_t c, char* out) {
  const bool pf = (c & PF) != 0;
  const int nr = c >> 5;
  const int ns = (c >> 1) & 7;
  const int u = c & ~PF;
  constexpr int n = frame_type_text_size;
  if ((c & 0x01) == 0)
    std::snprintf(out, n, "<I%s R%d S%d>", pf ? " P" : "", nr, ns);
  else if ((c & 0x0F) == 0x1)
    std::snprintf(out, n, "<RR%s R%d>", pf ? " P/F" : "", nr);
  else if ((c & 0x0F) == 0x5)
    std::snprintf(out, n, "<RNR%s R%d>", pf ? " P/F" : "", nr);
  else if ((c & 0x0F) == 0x9)
    std::snprintf(out, n, "<REJ%s R%d>", pf ? " P/F" : "", nr);
  else if (u == SABM)
    std::snprintf(out, n, "<SABM%s>", pf ? " P" : "");
  else if (u == DISC)
    std::snprintf(out, n, "<DISC%s>", pf ? " P" : "");
  else if (u == DM)
    std::snprintf(out, n, "<DM%s>", pf ? " F" : "");
  else if (u == UA)
    std::snprintf(out, n, "<UA%s>", pf ? " F" : "");
  else if (u == 0x87)
    std::snprintf(out, n, "<FRMR%s>", pf ? " F" : "");
  else if (u == UI)
    std::snprintf(out, n, "<UI%s>", pf ? " P/F" : "");
  else
    std::snprintf(out, n, "<?\?\?>");
  return out;
}

void monitor_text(const std::uint8_t* bytes, int length) {
  // A frame of exactly info_at bytes passes: its empty text prints as a lone line feed.
  if (length < info_at) return;
  if (bytes[pid_at] != PID_NONE && bytes[pid_at] != PID_FILE) return;
  for (int i = info_at; i < length; ++i)
    if (!text_byte(bytes[i])) return;
  // A frame's text is anyone's: a vertical tab or form feed is shown, not
  // obeyed, as every other control byte would be. Each carriage return gets
  // a line feed after it, and the text ends with one unless its last byte
  // was a carriage return.
  std::string shown;
  shown.reserve(static_cast<std::size_t>(length - info_at) + 2);
  for (int i = info_at; i < length; ++i) {
    const rendered_char c = render_char(bytes + i, 1, render_options{});
    shown.append(c.text, c.length);
    if (bytes[i] == '\r') shown += '\n';
  }
  // The length test comes first so that with an empty field the PID byte is not taken for the last
  // text byte.
  if (length == info_at || bytes[length - 1] != '\r') shown += '\n';
  std::fwrite(shown.data(), 1, shown.size(), stdout);
}

void hex_dump(const std::uint8_t* bytes, int length) {
  static constexpr char digits[] = "0123456789ABCDEF";
  // One line is 74 columns and a line feed; a block of lines is formatted
  // in place and written with one call.
  static constexpr int line_size = 75;
  // Must stay a whole number of lines: the flush below waits for the block to be exactly full.
  static constexpr int block_lines = 32;
  char block[line_size * block_lines];
  int used = 0;
  for (int base = 0; base < length; base += 16) {
    char* line = block + used;
    // Blanks go in first, so the separators and the unused part of a short last line need no code
    // of their own.
    std::memset(line, ' ', line_size - 1);
    line[line_size - 1] = '\n';
    // Three hex digits are shown, so the offset starts again at 000 after 4096 bytes.
    const unsigned offset = static_cast<unsigned>(base) & 0xFFF;
    line[0] = digits[offset >> 8];
    line[1] = digits[(offset >> 4) & 0x0F];
    line[2] = digits[offset & 0x0F];
    line[3] = ':';
    for (int i = 0; i < 16 && base + i < length; ++i) {
      const std::uint8_t b = bytes[base + i];
      // Byte 4 lands at 5 + 8 + 1 = 14 and byte 15 at 5 + 30 + 3 = 38, so the hex ends in column
      // 39, clear of the characters from 41 on.
      const int col = 5 + i * 2 + i / 4;  // a blank after every fourth byte
      line[col] = digits[b >> 4];
      line[col + 1] = digits[b & 0x0F];
      // AX.25 addresses carry each character shifted left one bit; shifting back makes callsigns
      // readable, as 0x82 becomes 0x41, 'A'.
      const std::uint8_t shifted = b >> 1;
      line[41 + i] = printable(shifted) ? static_cast<char>(shifted) : '.';
      line[58 + i] = printable(b) ? static_cast<char>(b) : '.';
    }
    used += line_size;
    if (used == static_cast<int>(sizeof block)) {
      std::fwrite(block, 1, static_cast<std::size_t>(used), stdout);
      used = 0;
    }
  }
  // Writes the lines of a last block that did not fill up; nothing is left when the line count is
  // a multiple of block_lines.
  if (used > 0) std::fwrite(block, 1, static_cast<std::size_t>(used), stdout);
}
