// browser/file_number.cpp: see file_number.h.
#include "browser/file_number.h"

#include <cstdio>

// Turns hexadecimal file numbers from a command line into 32-bit ids, and ids back into the
// lower-case text used in file names. hex_value returns -1 for a non-digit, and that ends the
// number.
static int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::uint32_t read_file_number(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '+') ++p;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_value(p[2]) >= 0)
    p += 2;
  std::uint64_t value = 0;
  for (int d = hex_value(*p); d >= 0; d = hex_value(*++p)) {
    value = value * 16 + static_cast<std::uint64_t>(d);
    // Put back to 0x100000000 after each further digit, the value stays far inside 64 bits however
    // long the number is.
    if (value > 0xFFFFFFFFu) value = 0x100000000u;  // saturated, stays so
  }
  return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
}

std::string file_number_text(std::uint32_t file_id) {
  char text[16];
  std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(file_id));
  return text;
}
