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
// Start: pfhdir.hol and the last three header files (found ignoring case,
// opened by the name found); a header whose file id and upload time are
// already loaded is left out.
void dir_load();
// Exit: the header files from dir_file_base (at least one, 25,000 bytes
// each exceeded by at most one header), then pfhdir.hol; each written
// durably, each announced by "Write dir file[%s]". A header file that cannot
// be created or written (read-only folder, disk full) prints "Error: %s write
// error" (once per file until a save succeeds, see write_report.h), keeps its
// old content, and stops the save: pfhdir.hol is then not written either, so
// it never vouches for headers that did not reach their file. After a whole
// save, header files numbered above the last one written are removed.
// dir_holes is left as it was.
void dir_save();

// The same save without the "Write dir file" lines, for checkpoints while
// running; true when everything was written.
bool dir_checkpoint();

// The time line (dir_holes) changed; dir_add_pfh notes its own changes.
void dir_note_change();

// True when headers or the time line changed since the last whole save or
// load.
[[nodiscard]] bool dir_changed();

// Empties the table and frees the copies (tests).
void plrdirf_test_reset();
