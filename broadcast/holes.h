// broadcast/holes.h: hole lists (missing ranges, inclusive at both ends),
// the .hol text files that store them, percent received.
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

// A list of missing ranges: `holes` holds `hole` records, ascending and
// disjoint. It knows nothing of what the ranges belong to (a download, a
// directory header being assembled, the directory's time line).
struct holes_record {
  frame_queue holes;
  std::int16_t holes_count;
  // The sum of (last - first + 1) over the holes, kept in step by every
  // operation here, so the percentage needs no walk of the list.
  std::uint64_t missing_bytes;
};

// What a .hol file says beside its holes.
struct hol_facts {
  std::uint8_t pfh_received = 0;  // the file's own header has been read
  std::uint32_t file_length = 0;  // FILE_SIZE from the header; 0 while unknown
};

// The directory's upload-time ranges not yet heard; lives for the whole run.
// Starts (and is reset by holes_test_reset) as the single hole
// [0, 4294967295].
extern constinit holes_record dir_holes;

// A new empty list on the heap (holes_count 0, missing_bytes 0); nullptr
// when memory is exhausted. Free with holes_free.
[[nodiscard]] holes_record* holes_new();

// Frees the list's holes and the list itself (from holes_new). A list held
// inside another record is emptied with holes_clear instead.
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

// Makes `to` a copy of `from` (cleared first). false when memory is
// exhausted: `to` is then empty.
bool holes_copy(holes_record* to, const holes_record* from);

// True when [offset, offset + length) meets a hole (end computed without
// wrap-around).
[[nodiscard]] bool holes_overlap(const holes_record* r, std::uint32_t offset,
                                 std::uint32_t length);

// Removes [offset, offset + length) from the holes. -1 memory exhausted while
// splitting (nothing changed); 0 nothing changed; 1 changed and holes remain;
// 2 changed and no hole remains.
int holes_remove_range(holes_record* r, std::uint32_t offset,
                       std::uint32_t length);

// Reads a .hol file into `r` (clearing it first) and, when `facts` is not
// null, its first two lines into *facts (both 0 unless the file says
// otherwise). A missing file gives the single hole
// [0, 4294967295] and result 1. Hole lines with fewer than two numbers, a
// number beyond 32 bits, or first above last are skipped; the others are
// merged in, so the list is ascending and disjoint whatever the file's
// order. Result: holes_count, -1 when memory runs out.
int holes_read(holes_record* r, const char* name, hol_facts* facts = nullptr);

// Writes `r` with `facts` in the .hol format (CR LF lines) durably and empties
// its hole list (holes_count is left as it was). Result: the holes written, -1
// when the file cannot be created or written (the old file then stays).
int holes_write(holes_record* r, const char* name, const hol_facts& facts = {});

// Writes `r` with `facts` in the .hol format durably, like holes_write, but
// leaves its holes in place. With `sync_folder` false the rename is not yet
// made durable: the caller syncs the folder once for a group (directory_sync).
// Result: the holes written, -1 when the file cannot be created or written
// (the old file then stays).
int holes_store(const holes_record* r, const char* name, bool sync_folder,
                const hol_facts& facts = {});

// The .hol text of `r` with `facts` (CR LF lines), for a file written elsewhere
// (a group stored on the helper thread). Result: the holes in it.
int holes_format(const holes_record* r, const hol_facts& facts,
                 std::string* text);

// The percentage received of a file of `file_length` bytes whose missing
// ranges are `r` (0 while the length is unknown), and "N/A" or "%d%%" in
// `text` (8 bytes); constant time.
std::uint16_t rcvd_percent(const holes_record* r, std::uint32_t file_length,
                           char* text);

// dir_holes back to the single open hole (tests).
void holes_test_reset();
