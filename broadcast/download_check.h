// broadcast/download_check.h: whether a download with every byte in agrees
// with its own header, and whether a body that does not has come back the
// same (how the satellite holds it).
#pragma once

#include <cstdint>

#include "broadcast/download.h"

enum class download_verdict {
  sound,          // agrees with its own header
  unsound,        // no header that parses, or too short for its FILE_SIZE
  body_mismatch,  // whole, but the body does not sum to BODY_CHECKSUM
};

// Checks the .act of `r` (`act_size` bytes, its header's first bytes in
// pfh_buf) against the header found there: a header that parses, and,
// where it states them, FILE_SIZE (the .act holds at least that many bytes)
// and BODY_CHECKSUM (the 16-bit sum of the body, read back whole). A read
// error counts as unsound. REQUIRES: r->act_fd is open.
[[nodiscard]] download_verdict download_check(const download_record* r,
                                              std::int64_t act_size);

// A body that misses its header's BODY_CHECKSUM is received again once.
// true when the first `length` bytes of the .act of `r` are the same bytes
// that missed it the last time (then forgotten): the file is kept as it is.
// false the first time (its hash noted; 8 files are noted at most, the
// oldest note giving way), when other bytes came, or on a read error.
// REQUIRES: r->act_fd is open.
[[nodiscard]] bool download_check_mismatch_repeats(const download_record* r,
                                                   std::uint64_t length);

// Forgets every noted mismatch (tests).
void download_check_test_reset();
