// upload/ul_header.h: writes the server's file number into the PACSAT File
// Header at the start of a file waiting for upload, so that the header the
// server receives names the file it was given.
#pragma once

#include <cstdint>

// The bytes of a header that a patch changed: [first, end).
struct ul_header_span {
  int first = 0;
  int end = 0;
};

// Checks that `bytes[0 .. length-1]` begins with a valid PACSAT File Header:
// magic 0xAA 0x55, items that fit within `length`, the terminating item,
// a FILE_NUMBER item (0x01) of 4 bytes, a HEADER_CHECKSUM item (0x0A) of 2
// bytes and a BODY_OFFSET item (0x0B) of at least 2 bytes; BODY_OFFSET equal
// to the header's length and HEADER_CHECKSUM equal to the 16-bit sum of its
// bytes other than the checksum's own data. Where an item occurs twice the
// later one counts. When valid: stores `file_no` (little-endian) in item
// 0x01, the new header checksum in item 0x0A, sets `*changed` to the bytes
// that may have changed and returns true. Otherwise returns false and
// changes nothing. Reads nothing at or past `length`.
[[nodiscard]] bool ul_header_patch(std::uint8_t* bytes, int length,
                                   std::uint32_t file_no,
                                   ul_header_span* changed);

// What the start of a file holds, for choosing upload candidates.
enum class ul_header_verdict {
  valid,         // a PACSAT File Header ul_header_patch accepts
  empty,         // the file has no bytes
  no_header,     // it does not begin with the magic 0xAA 0x55
  cut_short,     // the header's items run past the end of the file
  bad_checksum,  // HEADER_CHECKSUM differs from the header's sum
  incomplete,    // no FILE_NUMBER (4 bytes), HEADER_CHECKSUM (2) or
                 // BODY_OFFSET equal to the header's length
  unreadable,    // the file cannot be opened or read
};

// Checks `bytes[0 .. length-1]` as ul_header_patch does, saying why not.
[[nodiscard]] ul_header_verdict ul_header_check(const std::uint8_t* bytes,
                                                int length);

// The same for the start of the file `name`.
[[nodiscard]] ul_header_verdict ul_header_check_file(const char* name);

// Why a file is no upload, for the line that passes it over ("it is
// empty"); "" for valid.
[[nodiscard]] const char* ul_header_reason(ul_header_verdict v);

// Results of ul_header_set_file_number.
inline constexpr int ul_header_patched = 0;  // written and synced to disk
inline constexpr int ul_header_invalid = 1;  // no valid header: unchanged
inline constexpr int ul_header_io_error = -1;

// Patches the header at the start of the file `name` as ul_header_patch
// does, writing only the changed bytes in place and syncing them before it
// returns. Results: ul_header_patched; ul_header_invalid when the file holds
// no valid header (the file is left as it was); ul_header_io_error when the
// file cannot be opened for update or the write or the sync failed (the
// header may then be half written in the page cache, but no byte outside
// items 0x01 and 0x0A is touched). The file's length never changes.
[[nodiscard]] int ul_header_set_file_number(const char* name,
                                            std::uint32_t file_no);
