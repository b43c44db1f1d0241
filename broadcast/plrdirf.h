// broadcast/plrdirf.h: the directory store: dir_table in memory, the
// "PB__%04d.PFH" header files and pfhdir.hol between runs.
#pragma once

#include <cstdint>

struct dir_entry {
  std::uint32_t file_id;
  std::uint32_t upload_time;
  std::uint16_t pfh_length;
  std::uint8_t* pfh;  // private copy of the header bytes, kept for the run
};

inline constexpr int dir_capacity = 2000;

[[nodiscard]] int dir_count();
// Copies entry i (0 <= i < dir_count()) into `e`.
void dir_get(int i, dir_entry* e);
// Index of the first entry with `file_id`, -1 if none.
[[nodiscard]] int dir_find(std::uint32_t file_id);
// Adds a complete header (parsed first); prints its own "Error: " lines.
void dir_add_pfh(const std::uint8_t* bytes, int length);
// Start: pfhdir.hol and the last three header files.
void dir_load();
// Exit: pfhdir.hol and the header files from dir_file_base.
void dir_save();

// Empties the table and frees the copies (tests).
void plrdirf_test_reset();
