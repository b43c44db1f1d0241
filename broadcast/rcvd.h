// broadcast/rcvd.h: percent received per file id, for the browser.
#pragma once

#include <cstdint>

void rcvd_table_set(std::uint32_t file_id, std::uint16_t percent);
[[nodiscard]] std::uint16_t rcvd_table_get(std::uint32_t file_id);
// Start: one entry per directory entry not downloaded, from its .hol file,
// printing "calc rcvd rate.", "%d[%lx.HOL %2d%%]\r" for each and a closing
// line break, whatever `monitor` says.
void rcvd_rates_compute();

void rcvd_test_reset();
