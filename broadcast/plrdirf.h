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
// Adds a complete header (parsed first); prints its own "Error: " lines
// ("Error: dir entry full", "Error: dir entry allocation error",
// "Error: PFH error[%d]"), whatever `monitor` says.
void dir_add_pfh(const std::uint8_t* bytes, int length);
// Start: pfhdir.hol and the last three header files.
void dir_load();
// Exit: the header files from dir_file_base (at least one, 25,000 bytes
// each exceeded by at most one header), then pfhdir.hol; each written
// durably. A header file that cannot be created ends the program with the
// fixed check (plrdirf, line 116). One that cannot be written (disk full)
// prints "Error: %s write error", keeps its old content, and stops the save:
// pfhdir.hol is then not written either, so it never vouches for headers
// that did not reach their file.
void dir_save();

// Empties the table and frees the copies (tests).
void plrdirf_test_reset();
