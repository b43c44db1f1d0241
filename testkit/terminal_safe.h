// testkit/terminal_safe.h: does printed text hold anything that a
// terminal would act on rather than show?
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

// "" when `shown` holds no byte a terminal obeys beyond the layout bytes in
// `layout` (by default LF, CR and TAB): no other C0 control, no DEL, no C1
// control, neither as a byte nor, on a UTF-8 console (`utf8`), as a UTF-8
// character (U+0080-U+009F). Otherwise says what and where.
inline std::string terminal_unsafe(const std::string& shown, bool utf8,
                                   const char* layout = "\n\r\t") {
  auto at = [](std::size_t i, unsigned b) {
    char t[64];
    std::snprintf(t, sizeof t, "byte 0x%02X at %zu", b, i);
    return std::string(t);
  };
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const auto b = static_cast<unsigned char>(shown[i]);
    if (b < 0x20 || b == 0x7F) {
      if (b == 0 || std::strchr(layout, b) == nullptr) return at(i, b);
      continue;
    }
    if (b < 0x80) continue;
    if (!utf8) {
      if (b <= 0x9F) return at(i, b);
      continue;
    }
    // A lead byte with its continuation bytes, or a stray byte: a stray
    // byte is shown as a replacement mark, a C1 byte only as part of a
    // character that is not itself a C1 control.
    int len = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    if (b >= 0xF5) len = 0;
    bool whole = len > 0 && i + static_cast<std::size_t>(len) <= shown.size();
    for (int k = 1; whole && k < len; ++k)
      whole = (static_cast<unsigned char>(shown[i + k]) & 0xC0) == 0x80;
    if (!whole) {
      if (b <= 0x9F) return at(i, b);
      continue;
    }
    if (b == 0xC2 && static_cast<unsigned char>(shown[i + 1]) <= 0x9F)
      return at(i, b) + " (a C1 control in UTF-8)";
    i += static_cast<std::size_t>(len - 1);
  }
  return "";
}
