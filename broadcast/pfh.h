// broadcast/pfh.h: PACSAT File Header parsing: the kept items (pfh_info)
// and the text items (pfh_text). The format itself (item ids, the walk, the
// checksum) is wire/pfh_format.h, included here for the callers' ids.
#pragma once

#include <cstdint>
#include <string>

#include "wire/pfh_format.h"

struct pfh_info {
  std::uint32_t file_number;
  char file_name[8];  // not terminated
  char file_ext[3];   // not terminated
  std::uint32_t file_size;
  std::uint8_t file_type;
  std::uint16_t header_checksum;
  std::uint16_t body_offset;
  std::uint32_t upload_time;
};

struct pfh_text {
  char source[256];
  char destination[256];
  char title[256];
  char keywords[256];
};

// Parses the header in bytes[0..length). 0 good; 2 bad magic; 3 the byte
// count differs from body_offset; 4 the checksum differs from
// header_checksum. Never reads at or past `length`. `info` is cleared first,
// so a header without HEADER_CHECKSUM or BODY_OFFSET is refused. A kept item
// shorter than its field fills the field's low bytes; the rest stays 0.
[[nodiscard]] int pfh_parse(pfh_info* info, const std::uint8_t* bytes,
                            int length);

// The same for the header at the start of a file; 1 when it cannot be opened.
[[nodiscard]] int pfh_parse_file(const char* path, pfh_info* info);

// Takes SOURCE, DESTINATION, TITLE and KEYWORDS (all empty first).
void pfh_get_text(pfh_text* text, const std::uint8_t* bytes, int length);

// The length of the header at the start of bytes[0..length): the position
// just past its terminating item. -1 when the magic is wrong or an item up to
// the terminator does not lie within `length`. Checks no checksum.
[[nodiscard]] int pfh_scan_length(const std::uint8_t* bytes, int length);

// Finds item `id` of the header in bytes[0..length) (walked as
// pfh_scan_length does, up to its terminator; of two such items the later
// wins, as in pfh_parse): its data and data length. false when the item is
// absent or the header does not end within `length`.
bool pfh_find_item(const std::uint8_t* bytes, int length, std::uint16_t id,
                   const std::uint8_t** data, int* data_length);

// Item `id` as text: its bytes up to the first NUL; "" when it is absent.
[[nodiscard]] std::string pfh_item_text(const std::uint8_t* bytes, int length,
                                        std::uint16_t id);
