// broadcast/plrdirf.h: the directory store: dir_table in memory, the
// "PB__%04d.PFH" header files and pfhdir.hol between runs.
//
// The table holds one entry per file number: the newest header heard of it
// (by UPLOAD_TIME). A satellite re-issues a growing file under its number;
// the newer header takes the older one's place, and its entry keeps its
// index. Entries are never removed while the program runs, so an index stays
// valid; the table grows with the satellite's directory.
#pragma once

#include <cstdint>

struct dir_entry {
  std::uint32_t file_id;
  std::uint32_t upload_time;
  std::uint16_t pfh_length;
  std::uint8_t* pfh;  // private copy of the header bytes; valid until the
                      // entry takes a newer header or the program ends
};

[[nodiscard]] int dir_count();
// Copies entry i (0 <= i < dir_count()) into `e`.
void dir_get(int i, dir_entry* e);
// Index of the entry of `file_id`, -1 if none (constant time).
[[nodiscard]] int dir_find(std::uint32_t file_id);

// Results of dir_add_pfh.
inline constexpr int dir_added = 0;     // a new file number
inline constexpr int dir_replaced = 1;  // a newer header of a file held
inline constexpr int dir_known = 2;     // the same or an older one: no change
inline constexpr int dir_refused = -1;  // not kept: no room (see below)
inline constexpr int dir_bad_header = -2;  // does not parse: never kept

// Adds a complete header (parsed first), or puts it in place of an older
// header of the same file number. Prints its own "Error: " lines, whatever
// `monitor` says: "Error: PFH error[%d]" (dir_bad_header), "Error: dir
// entry allocation error" and "Error: dir entry full" (dir_refused: memory
// exhausted, or the header files up to PB__9999.PFH could not hold it).
// A caller must not count a refused header as heard: it was not kept.
int dir_add_pfh(const std::uint8_t* bytes, int length);

// Start: pfhdir.hol and every header file (found ignoring case, opened by
// the name found, read in the order of their numbers; a number missing
// between the first and the last prints "Error: dir file not found.[%s]").
// Of several headers of one file number the newest is kept, so header
// files left by an earlier layout add nothing twice.
void dir_load();
// Exit: the header files from PB__0000.PFH (at least one, 25,000 bytes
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
// Tests: the header bytes the table may hold (default: what the header
// files up to PB__9999.PFH hold); 0 restores the default.
void plrdirf_test_set_byte_limit(std::uint64_t bytes);
