// framelib/render.cpp: see render.h.
#include "framelib/render.h"

int terminal_render_byte(std::uint8_t byte, char* out) {
  int n = 0;
  if (byte == '\r') {
    out[n++] = '\r';
    out[n++] = '\n';
  } else if (byte == '\n' || byte == '\t' || byte == '\b' || byte == '\a') {
    out[n++] = static_cast<char>(byte);
  } else if (byte < 0x20 || byte == 0x7F) {
    // Caret notation: the byte with bit 6 flipped (^@ .. ^_, DEL as ^?).
    out[n++] = '^';
    out[n++] = static_cast<char>(byte ^ 0x40);
  } else if (byte >= 0x80 && byte <= 0x9F) {
    // The C1 controls (0x9B is a one-byte CSI on many terminals), shown as
    // their 7-bit counterparts after a tilde.
    out[n++] = '~';
    out[n++] = static_cast<char>(byte - 0x40);
  } else {
    out[n++] = static_cast<char>(byte);
  }
  out[n] = '\0';
  return n;
}
