// broadcast/download.h: the records of the files being received and the
// tables that keep them in memory: the open downloads (their .act files
// open) and the parked ones (pushed out of the open table, .act closed,
// holes kept). Memory only: opening, writing and finishing the files is
// download_disk's work, the decision what to take file_rx's.
#pragma once

#include <cstdint>
#include <functional>

#include "broadcast/holes.h"
#include "framelib/pblib.h"

// Bytes at the start of a file kept in memory for its header.
inline constexpr int download_header_bytes = 500;
// The open table holds at most this many downloads.
inline constexpr int download_open_max = 5;

// One file being received. It belongs to one place at a time: the open
// table, the parked set, or download_disk (a file set aside to be
// finished); whoever holds it frees it with download_free.
struct download_record {
  download_record* link;  // next record of the same list
  std::uint32_t file_id;
  holes_record holes;         // the file's ranges not yet received
  std::uint32_t file_length;  // FILE_SIZE from the header; 0 while unknown
  std::uint16_t percent;      // as last computed from holes and file_length
  int act_fd;                 // descriptor of the open .act file, or -1
  std::uint8_t pfh_received;  // the file's own header has been read
  std::uint16_t pfh_length;   // length of that header once read
  std::uint8_t pfh_buf[download_header_bytes];  // the file's first bytes
  std::uint8_t dirty;  // changed since its .hol file was last stored
  // A finished download kept although its body misses its header's
  // BODY_CHECKSUM (the satellite holds it so): warned of when it is renamed.
  std::uint8_t body_mismatch_kept;
};

// Open downloads (download_record with act_fd open), most recently used
// first, at most download_open_max.
extern constinit frame_queue download_list;

// A new record for `file_id`: no holes, act_fd -1, everything else 0;
// nullptr when memory is exhausted. Free with download_free.
[[nodiscard]] download_record* download_new(std::uint32_t file_id);

// Frees the record and its holes (not its act_fd, which the caller closes
// first); a dirty one no longer counts as dirty. A null `r` does nothing.
// REQUIRES: `r` is in no table.
void download_free(download_record* r);

// The first record of `list` (of download_record) with `file_id`, or nullptr.
[[nodiscard]] download_record* download_find(const frame_queue* list,
                                             std::uint32_t file_id);

// The record of `file_id` in the open table or the parked set, nullptr when
// it has none. Constant time for the parked ones.
[[nodiscard]] download_record* download_find_kept(std::uint32_t file_id);

// What its .hol file says beside the holes: whether the header is read and
// the file's length.
[[nodiscard]] hol_facts download_facts(const download_record* r);

// Sets r->percent from its holes and length and writes "N/A" or "%d%%" into
// `text` (8 bytes).
void download_percent(download_record* r, char* text);

// Takes the file's length from its header's FILE_SIZE. Beyond the old
// length nothing was stored while it was known (pieces there change no
// hole), so when the length grows that range is missing again; holes past a
// shorter length go. A size of 0 (no usable FILE_SIZE) changes nothing.
void download_set_length(download_record* r, std::uint32_t size);

// `r` changed since its .hol was stored / is stored now. Each keeps
// download_dirty_count in step.
void download_mark_dirty(download_record* r);
void download_mark_clean(download_record* r);
// The records (wherever they are) changed since their .hol was stored.
[[nodiscard]] int download_dirty_count();

// Calls `each` for every record of the open table, then of the parked set.
void download_for_each_kept(const std::function<void(download_record*)>& each);

// Keeps `r` (out of the open table, its .act closed) in the parked set,
// most recently parked first. Result: the parked records then.
int download_park(download_record* r);

// Takes the record of `file_id` out of the parked set; nullptr when none.
[[nodiscard]] download_record* download_unpark(std::uint32_t file_id);

// Frees the oldest parked record that is not dirty; false when every
// parked record is dirty (nothing freed).
bool download_drop_oldest_clean();

// Frees every record of the open table (closing its act_fd) and of the
// parked set.
void download_free_kept();

// download_free_kept, and the dirty count back to 0 (tests).
void download_test_reset();
