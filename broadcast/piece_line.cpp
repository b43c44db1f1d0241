// broadcast/piece_line.cpp: see piece_line.h.
#include "broadcast/piece_line.h"

#include <cstddef>
#include <cstdio>

// Digits by hand rather than printf: the line is printed for every piece.
namespace {
// The text has no terminating NUL; used is its length. Whatever does not fit in the 160 bytes is
// dropped.
struct line_text {
  char text[160];
  std::size_t used = 0;
  void add(const char* s) {
    while (*s != '\0' && used < sizeof text) text[used++] = *s++;
  }
  void add_number(unsigned long v, unsigned base) {
    char digits[24];
    int n = 0;
    // Digits come out lowest first and are copied back in reverse: 0x1a3 is stored as 3, a, 1. The
    // test at the end lets zero still give one digit.
    do {
      digits[n++] = "0123456789abcdef"[v % base];
      v /= base;
    } while (v != 0);
    while (n > 0 && used < sizeof text) text[used++] = digits[--n];
  }
  void add_signed(long v) {
    if (v < 0) add("-");
    // Negated as unsigned, since negating the smallest long would overflow.
    add_number(v < 0 ? 0ul - static_cast<unsigned long>(v)
                     : static_cast<unsigned long>(v),
               10);
  }
};
}  // namespace

void print_piece_line(unsigned long id, long holes, unsigned long size,
                      unsigned long offset, const char* percent_text,
                      int length, bool skip) {
  line_text l;
  l.add("Msg ");
  l.add_number(id, 16);
  l.add(" Holes:");
  l.add_signed(holes);
  l.add(" Size:");
  if (size == 0) {
    l.add("N/A");
  } else {
    l.add_number(size, 10);
  }
  l.add(" Offset:");
  l.add_number(offset, 10);
  l.add(" Rcvd:");
  l.add(percent_text);
  l.add(" len:");
  l.add_signed(length);
  l.add(skip ? " Skip...\n" : "\n");
  // Written by count because the text is not terminated.
  std::fwrite(l.text, 1, l.used, stdout);
}
