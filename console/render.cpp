// console/render.cpp: see render.h.
#include "console/render.h"

#include <cstring>

// Caret notation: the byte with bit 6 flipped (^@ .. ^_, DEL as ^?).
static int caret(std::uint8_t byte, char* out) {
  out[0] = '^';
  out[1] = static_cast<char>(byte ^ 0x40);
  return 2;
}

// The C1 controls (0x9B is a one-byte CSI on many terminals), shown as
// their 7-bit counterparts after a tilde.
static int tilde(std::uint32_t code, char* out) {
  out[0] = '~';
  out[1] = static_cast<char>(code - 0x40);
  return 2;
}

int terminal_render_byte(std::uint8_t byte, char* out) {
  int n = 0;
  if (byte == '\r') {
    out[n++] = '\r';
    out[n++] = '\n';
  } else if (byte == '\n' || byte == '\t' || byte == '\b' || byte == '\a') {
    out[n++] = static_cast<char>(byte);
  } else if (byte < 0x20 || byte == 0x7F) {
    n = caret(byte, out);
  } else if (byte >= 0x80 && byte <= 0x9F) {
    n = tilde(byte, out);
  } else {
    out[n++] = static_cast<char>(byte);
  }
  out[n] = '\0';
  return n;
}

// The length of the well-formed UTF-8 character at bytes[0] and its code
// point, or 0 when it is not one (a stray or overlong form, a surrogate,
// beyond U+10FFFF, cut short).
static int utf8_char(const std::uint8_t* b, std::size_t n, std::uint32_t* cp) {
  const std::uint8_t c = b[0];
  int len = 0;
  std::uint32_t v = 0;
  std::uint32_t least = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, v = c & 0x1F, least = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, v = c & 0x0F, least = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, v = c & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (n < static_cast<std::size_t>(len)) return 0;
  for (int i = 1; i < len; ++i) {
    if ((b[i] & 0xC0) != 0x80) return 0;
    v = v << 6 | (b[i] & 0x3F);
  }
  if (v < least || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return len;
}

// East Asian wide and full-width characters take two columns.
static bool wide(std::uint32_t cp) {
  return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0x303E) ||
         (cp >= 0x3041 && cp <= 0x33FF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
         (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xA000 && cp <= 0xA4CF) ||
         (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
         (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
         (cp >= 0x20000 && cp <= 0x3FFFD);
}

rendered_char render_char(const std::uint8_t* bytes, std::size_t n,
                          render_options o) {
  rendered_char r{};
  r.taken = 1;
  r.columns = 1;
  const std::uint8_t b = bytes[0];
  int len = 0;
  if (o.layout && (b == '\n' || b == '\r' || b == '\t')) {
    r.text[len++] = static_cast<char>(b);
    r.columns = 0;
  } else if (b < 0x20 || b == 0x7F) {
    len = caret(b, r.text);
    r.columns = 2;
  } else if (b < 0x80) {
    r.text[len++] = static_cast<char>(b);
  } else {
    std::uint32_t cp = 0;
    const int u = o.utf8 ? utf8_char(bytes, n, &cp) : 0;
    if (u > 0 && cp <= 0x9F) {
      len = tilde(cp, r.text);
      r.columns = 2;
      r.taken = static_cast<std::uint8_t>(u);
    } else if (u > 0) {
      std::memcpy(r.text, bytes, static_cast<std::size_t>(u));
      len = u;
      r.taken = static_cast<std::uint8_t>(u);
      r.columns = wide(cp) ? 2 : 1;
    } else if (b <= 0x9F) {
      len = tilde(b, r.text);
      r.columns = 2;
    } else {
      // A byte of an 8-bit character set, or one a UTF-8 console shows as
      // a replacement mark: no terminal acts on it.
      r.text[len++] = static_cast<char>(b);
    }
  }
  r.text[len] = '\0';
  r.length = static_cast<std::uint8_t>(len);
  return r;
}

void render_text(const std::uint8_t* bytes, std::size_t n, render_options o,
                 std::string* out) {
  std::size_t i = 0;
  while (i < n) {
    // Runs of plain ASCII are the common case: copied at once.
    std::size_t j = i;
    while (j < n && bytes[j] >= 0x20 && bytes[j] < 0x7F) ++j;
    out->append(reinterpret_cast<const char*>(bytes + i), j - i);
    i = j;
    if (i == n) break;
    const rendered_char c = render_char(bytes + i, n - i, o);
    out->append(c.text, c.length);
    i += c.taken;
  }
}

static std::string field(const char* s, std::size_t max_bytes, int width,
                         bool utf8) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(s);
  const std::size_t n = strnlen(s, max_bytes);
  std::string out;
  int used = 0;
  const render_options o{utf8, false};
  for (std::size_t i = 0; i < n;) {
    const rendered_char c = render_char(b + i, n - i, o);
    if (width >= 0 && used + c.columns > width) break;
    out.append(c.text, c.length);
    used += c.columns;
    i += c.taken;
  }
  if (width > used) out.append(static_cast<std::size_t>(width - used), ' ');
  return out;
}

std::string render_field(const char* s, std::size_t max_bytes, int width,
                         bool utf8) {
  return field(s, max_bytes, width < 0 ? 0 : width, utf8);
}

std::string render_field(const char* s, std::size_t max_bytes, bool utf8) {
  return field(s, max_bytes, -1, utf8);
}
