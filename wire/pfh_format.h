// wire/pfh_format.h: the PACSAT File Header format, as written by the
// ground station that uploads a file and read by every station that receives
// it: the item ids, one walk over the items, the checksum and the builder.
// Holds no state and knows no other module.
//
// The header is the magic 0xAA 0x55, then items (16-bit id low byte first, an
// 8-bit length, the data; numbers little-endian), ended by id 0 length 0.
// BODY_OFFSET is the header's length (magic through terminator), FILE_SIZE
// header plus body, and HEADER_CHECKSUM the 16-bit sum of every header byte
// with the checksum item's data counted as zero (its id and length count).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr std::uint8_t pfh_magic_0 = 0xAA;
inline constexpr std::uint8_t pfh_magic_1 = 0x55;

// Item ids: the mandatory items, then the extended items of a message.
inline constexpr std::uint16_t pfh_item_file_number = 0x01;
inline constexpr std::uint16_t pfh_item_file_name = 0x02;
inline constexpr std::uint16_t pfh_item_file_ext = 0x03;
inline constexpr std::uint16_t pfh_item_file_size = 0x04;
inline constexpr std::uint16_t pfh_item_create_time = 0x05;
inline constexpr std::uint16_t pfh_item_last_modified_time = 0x06;
inline constexpr std::uint16_t pfh_item_seu_flag = 0x07;
inline constexpr std::uint16_t pfh_item_file_type = 0x08;
inline constexpr std::uint16_t pfh_item_body_checksum = 0x09;
inline constexpr std::uint16_t pfh_item_header_checksum = 0x0A;
inline constexpr std::uint16_t pfh_item_body_offset = 0x0B;
inline constexpr std::uint16_t pfh_item_source = 0x10;
inline constexpr std::uint16_t pfh_item_ax25_uploader = 0x11;
inline constexpr std::uint16_t pfh_item_upload_time = 0x12;
inline constexpr std::uint16_t pfh_item_download_count = 0x13;
inline constexpr std::uint16_t pfh_item_destination = 0x14;
inline constexpr std::uint16_t pfh_item_expire_time = 0x17;
inline constexpr std::uint16_t pfh_item_priority = 0x18;
inline constexpr std::uint16_t pfh_item_compression_type = 0x19;
inline constexpr std::uint16_t pfh_item_bbs_message_type = 0x20;
inline constexpr std::uint16_t pfh_item_title = 0x22;
inline constexpr std::uint16_t pfh_item_keywords = 0x23;

// The largest data length of one item.
inline constexpr std::size_t pfh_item_max = 255;

// One item found in memory: its id, its data length and where its data
// starts.
struct pfh_item_at {
  std::uint16_t id = 0;
  int length = 0;
  int data_at = 0;
};

// What pfh_next_item found at a position.
enum class pfh_step {
  item,       // a whole item before the terminator
  end,        // the terminator, id 0 length 0
  cut_short,  // the id and length, or the data, run past the end
};

// The walk over a header in memory: reads the item at `*pos` of
// bytes[0..length) (the first item is at 2, just past the magic, which the
// caller checks). For pfh_step::item fills `*item` and moves `*pos` past the
// item; for pfh_step::end moves `*pos` past the terminator, which is then
// the header's length; for pfh_step::cut_short leaves both. Never reads at
// or past `length`.
[[nodiscard]] inline pfh_step pfh_next_item(const std::uint8_t* bytes,
                                            int length, int* pos,
                                            pfh_item_at* item);

// Adds `count` bytes to a running 16-bit byte sum and returns the new sum;
// start with 0. BODY_CHECKSUM is this sum over the body.
[[nodiscard]] inline std::uint16_t pfh_make_sum(std::uint16_t sum,
                                                const std::uint8_t* bytes,
                                                std::size_t count);

// Adds one item to a running HEADER_CHECKSUM: its id and length bytes, and
// its `data` unless it is the checksum item itself. Returns the new sum.
[[nodiscard]] inline std::uint16_t pfh_sum_item(std::uint16_t sum,
                                                std::uint16_t id,
                                                std::uint8_t length,
                                                const std::uint8_t* data);

// What goes into the header of a file to upload. Fixed-width texts are blank
// padded; no text is ever cut: one that does not fit its item makes pfh_make
// fail.
struct pfh_make_fields {
  std::uint32_t file_number = 0;  // 0: the server assigns one
  std::string file_name;          // at most 8 characters
  std::string file_ext;           // at most 3 characters
  std::uint32_t create_time = 0;  // seconds since 1970
  std::uint32_t last_modified_time = 0;
  std::uint8_t seu_flag = 0;
  std::uint8_t file_type = 0;     // 0: ASCII text
  std::string source;             // 1..255 characters
  std::string ax25_uploader;      // callsign without SSID, at most 6
  std::uint32_t upload_time = 0;  // filled by the server
  std::uint8_t download_count = 0;
  std::string destination;        // 1..255 characters
  std::uint32_t expire_time = 0;  // 0: the server's default
  std::uint8_t priority = 0;
  std::uint8_t compression_type = 0;  // 0: none
  std::uint8_t bbs_message_type = 'P';
  std::string title;     // 1..255 characters
  std::string keywords;  // 0..255 characters; empty: no KEYWORDS item
};

// Builds the header for a body of `body_length` bytes whose 16-bit byte sum
// is `body_checksum` (pfh_make_sum) and replaces `*header` with it. The
// items are the mandatory ones, then the extended items of a message, in
// the order of the header's definition:
//   FILE_NUMBER, FILE_NAME, FILE_EXT, FILE_SIZE, CREATE_TIME,
//   LAST_MODIFIED_TIME, SEU_FLAG, FILE_TYPE, BODY_CHECKSUM, HEADER_CHECKSUM,
//   BODY_OFFSET, SOURCE, AX25_UPLOADER, UPLOAD_TIME, DOWNLOAD_COUNT,
//   DESTINATION, EXPIRE_TIME, PRIORITY, COMPRESSION_TYPE, BBS_MESSAGE_TYPE,
//   TITLE, KEYWORDS (only when not empty).
// Returns 0, or -1 (and leaves `*header` empty) when a text does not fit its
// item (see pfh_make_fields) or header plus body exceed 2^32 - 1 bytes.
[[nodiscard]] int pfh_make(const pfh_make_fields& fields,
                           std::uint64_t body_length,
                           std::uint16_t body_checksum,
                           std::vector<std::uint8_t>* header);

// The walk and the sums run for every item of every header read: inline.

inline pfh_step pfh_next_item(const std::uint8_t* bytes, int length, int* pos,
                              pfh_item_at* item) {
  const int at = *pos;
  if (at + 3 > length) return pfh_step::cut_short;
  const auto id = static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
  const int n = bytes[at + 2];
  if (id == 0 && n == 0) {
    *pos = at + 3;
    return pfh_step::end;
  }
  if (at + 3 + n > length) return pfh_step::cut_short;
  *item = pfh_item_at{id, n, at + 3};
  *pos = at + 3 + n;
  return pfh_step::item;
}

inline std::uint16_t pfh_sum_item(std::uint16_t sum, std::uint16_t id,
                                  std::uint8_t length,
                                  const std::uint8_t* data) {
  sum = static_cast<std::uint16_t>(sum + (id & 0xFF) + (id >> 8) + length);
  if (id == pfh_item_header_checksum) return sum;
  return pfh_make_sum(sum, data, length);
}

inline std::uint16_t pfh_make_sum(std::uint16_t sum, const std::uint8_t* bytes,
                                  std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    sum = static_cast<std::uint16_t>(sum + bytes[i]);
  }
  return sum;
}
