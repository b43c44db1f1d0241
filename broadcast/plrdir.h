// broadcast/plrdir.h: directory broadcasts (PID 0xBD): split headers
// assembled in partial_pfh_list, dir_holes kept, the up-to-date test.
#pragma once

#include <cstdint>

#include "broadcast/holes.h"
#include "framelib/pblib.h"

inline constexpr int pfh_assembly_bytes = 500;

// One directory header being assembled from its fragments.
struct pfh_assembly {
  pfh_assembly* link;  // next record of partial_pfh_list
  std::uint32_t file_id;
  holes_record holes;        // the bytes of pfh_buf not yet heard
  std::uint16_t pfh_length;  // the header's length once known, else 0
  std::uint8_t pfh_buf[pfh_assembly_bytes];
};

// Headers still being assembled (pfh_assembly), newest first, at most 3.
extern constinit frame_queue partial_pfh_list;
// The directory is judged complete.
extern constinit bool dir_up_to_date;

// Handles one directory broadcast's info field (CRC excluded). One shorter
// than its 17-byte header is dropped silently; a fragment reaching past byte
// 499 is cut to fit (only what was stored leaves its holes). A header that
// completes without a fragment flagged 0x20 ends at its own terminator.
// Lines (only with `monitor` on): "Dir %lx heard.", the split line, the
// size and subject line, "Directory Up-To-Date" and "... OFF"; with
// `verbose` the broadcast line as well. A completed header goes to the
// directory (dir_add_pfh); its time range is removed from dir_holes unless
// the directory refused it for want of room, so a header that was not kept
// is asked for again. A header that is new to the directory is handed to
// dl_files_header_taken (a downloaded file may have a newer version).
void dir_bcast_handle(const std::uint8_t* info, int length);

// The assembly of `file_id` in partial_pfh_list, or nullptr.
[[nodiscard]] const pfh_assembly* pfh_assembly_find(std::uint32_t file_id);

void plrdir_test_reset();
