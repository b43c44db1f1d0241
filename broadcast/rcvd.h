// broadcast/rcvd.h: percent received per file id, for the browser.
#pragma once

#include <cstdint>

void rcvd_table_set(std::uint32_t file_id, std::uint16_t percent);
[[nodiscard]] std::uint16_t rcvd_table_get(std::uint32_t file_id);
// Start: one entry per directory entry not downloaded, from its .hol file.
void rcvd_rates_compute();

void rcvd_test_reset();
