// broadcast/piece_line.h: the console line shown for each file piece
// received (with `monitor` on): built in place and written with one call.
#pragma once

// Prints "Msg %lx Holes:%ld Size:%s Offset:%lu Rcvd:%s len:%d" and, when
// `skip`, " Skip...", then "\n": `id` in hex, `size` as "N/A" when 0,
// `percent_text` as given.
void print_piece_line(unsigned long id, long holes, unsigned long size,
                      unsigned long offset, const char* percent_text,
                      int length, bool skip);
