// broadcast/holes.h: reception records with their hole lists (missing
// ranges, inclusive at both ends), the .hol text files, percent received.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "framelib/pblib.h"
#include "platform/files.h"

// One missing range [first, last].
struct hole {
  hole* link;  // next hole of the same list
  std::uint32_t first;
  std::uint32_t last;
};

// A file (or a directory header, or the directory's time line) being
// received. `holes` holds `hole` records, ascending and disjoint.
struct holes_record {
  holes_record* link;  // next record of download_list / partial_pfh_list
  frame_queue holes;
  std::int16_t holes_count;
  std::uint32_t file_id;
  std::uint32_t file_length;  // FILE_SIZE from the header; 0 while unknown
  std::uint16_t percent;      // as last computed by rcvd_percent
  int act_fd = -1;  // descriptor of a download's open .act file, or -1
  std::uint8_t pfh_received;  // the file's own header has been read
  std::uint16_t pfh_length;   // length of a directory header being assembled
  std::uint8_t pfh_buf[500];  // header bytes being collected
  std::uint8_t dirty;         // changed since its .hol file was last stored
  // A finished download kept although its body misses its header's
  // BODY_CHECKSUM (the satellite holds it so): warned of when it is renamed.
  std::uint8_t body_mismatch_kept;
  // The sum of (last - first + 1) over the holes, kept in step by every
  // operation here, so the percentage needs no walk of the list.
  std::uint64_t missing_bytes;
};

// The directory's upload-time ranges not yet heard; lives for the whole run.
// Starts (and is reset by holes_test_reset) as the single hole
// [0, 4294967295].
extern constinit holes_record dir_holes;

// A new record: no holes, holes_count 0, pfh_received 0, everything else 0 /
// nullptr; nullptr when memory is exhausted. Free with holes_free.
[[nodiscard]] holes_record* holes_new();

// Frees the record's holes and the record (not its act_fd).
void holes_free(holes_record* r);

// Frees the holes of `r` and empties its list (holes_count 0).
void holes_clear(holes_record* r);

// Appends the hole [first, last] at the end; false when memory is exhausted.
bool holes_append(holes_record* r, std::uint32_t first, std::uint32_t last);

// Puts [first, last] back among the holes (first <= last), merging it with
// the holes it meets or touches, so the list stays ascending and disjoint.
// false when memory is exhausted (the list is then unchanged).
bool holes_add_range(holes_record* r, std::uint32_t first, std::uint32_t last);

// Cuts the holes at a file's end: holes starting at or beyond `length` are
// freed, a hole reaching past it ends at length - 1; holes_count follows.
void holes_cut_at(holes_record* r, std::uint32_t length);

// Frees the first hole (in list order) that starts at or beyond `position`,
// only that one; false when there is none.
bool holes_drop_first_from(holes_record* r, std::uint32_t position);

// The first record of `list` (of holes_record) with `file_id`, or nullptr.
[[nodiscard]] holes_record* holes_find(const frame_queue* list,
                                       std::uint32_t file_id);

// True when [offset, offset + length) meets a hole (end computed without
// wrap-around).
[[nodiscard]] bool holes_overlap(const holes_record* r, std::uint32_t offset,
                                 std::uint32_t length);

// Removes [offset, offset + length) from the holes. -1 memory exhausted while
// splitting (nothing changed); 0 nothing changed; 1 changed and holes remain;
// 2 changed and no hole remains.
int holes_remove_range(holes_record* r, std::uint32_t offset,
                       std::uint32_t length);

// Reads a .hol file into `r` (clearing it first, with pfh_received,
// file_length and percent 0). A missing file gives the single hole
// [0, 4294967295] and result 1. Hole lines with fewer than two numbers, a
// number beyond 32 bits, or first above last are skipped; the others are
// merged in, so the list is ascending and disjoint whatever the file's
// order. Result: holes_count, -1 when memory runs out.
int holes_read(holes_record* r, const char* name);

// Writes `r` in the .hol format (CR LF lines) durably and empties its hole
// list (holes_count is left as it was). Result: the holes written, -1 when
// the file cannot be created or written (the old file then stays).
int holes_write(holes_record* r, const char* name);

// Writes `r` in the .hol format durably, like holes_write, but leaves its
// holes in place. With `sync_folder` false the rename is not yet made
// durable: the caller syncs the folder once for a group (directory_sync).
// Result: the holes written, -1 when the file cannot be created or written
// (the old file then stays).
int holes_store(const holes_record* r, const char* name, bool sync_folder);

// The .hol text of `r` (CR LF lines), for a file written elsewhere (a group
// stored on the helper thread). Result: the holes in it.
int holes_format(const holes_record* r, std::string* text);

// Sets r->percent and writes "N/A" or "%d%%" into `text` (8 bytes), from
// file_length and missing_bytes (constant time).
void rcvd_percent(holes_record* r, char* text);

// dir_holes back to the single open hole (tests).
void holes_test_reset();
