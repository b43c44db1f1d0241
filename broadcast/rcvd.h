// broadcast/rcvd.h: percent received per file id, for the browser. The
// table has no fixed size; a file never set reads as 0.
#pragma once

#include <cstdint>

void rcvd_table_set(std::uint32_t file_id, std::uint16_t percent);
[[nodiscard]] std::uint16_t rcvd_table_get(std::uint32_t file_id);
// Start: "calc rcvd rate.", then for each directory entry not downloaded
// that has a .hol file, its percentage from that file with the line
// "%d[%lx.HOL %2d%%]\r" (the entry's index), then a line break, whatever
// `monitor` says. An entry without a .hol file has nothing received: it
// reads as 0 and gets no line, so the start costs one look at the folder,
// not one per entry.
void rcvd_rates_compute();

void rcvd_test_reset();
