// broadcast/download.h: the record of one file being received: its missing
// ranges, its open "%lx.act" file and the first bytes of the file (where its
// own header lies). Holds no state of its own.
#pragma once

#include <cstdint>

#include "broadcast/holes.h"
#include "framelib/pblib.h"

// Bytes at the start of a file kept in memory for its header.
inline constexpr int download_header_bytes = 500;

// One file being received. Owned by the list it is in (reception's open or
// parked downloads, or a job finishing it); freed with download_free.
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

// A new record for `file_id`: no holes, act_fd -1, everything else 0;
// nullptr when memory is exhausted. Free with download_free.
[[nodiscard]] download_record* download_new(std::uint32_t file_id);

// Frees the record and its holes (not its act_fd, which the caller closes
// first). A null `r` does nothing.
void download_free(download_record* r);

// The first record of `list` (of download_record) with `file_id`, or nullptr.
[[nodiscard]] download_record* download_find(const frame_queue* list,
                                             std::uint32_t file_id);

// What its .hol file says beside the holes: whether the header is read and
// the file's length.
[[nodiscard]] hol_facts download_facts(const download_record* r);

// Sets r->percent from its holes and length and writes "N/A" or "%d%%" into
// `text` (8 bytes).
void download_percent(download_record* r, char* text);
