// upload/pfh_make.h: builds the PACSAT File Header that a ground station puts
// in front of a file it uploads.
//
// The header is the magic 0xAA 0x55, then items (16-bit id low byte first, an
// 8-bit length, the data; numbers little-endian), ended by id 0 length 0. It
// holds the mandatory items, then the extended items of a message, in the
// order of the PACSAT File Header definition:
//   FILE_NUMBER, FILE_NAME, FILE_EXT, FILE_SIZE, CREATE_TIME,
//   LAST_MODIFIED_TIME, SEU_FLAG, FILE_TYPE, BODY_CHECKSUM, HEADER_CHECKSUM,
//   BODY_OFFSET, SOURCE, AX25_UPLOADER, UPLOAD_TIME, DOWNLOAD_COUNT,
//   DESTINATION, EXPIRE_TIME, PRIORITY, COMPRESSION_TYPE, BBS_MESSAGE_TYPE,
//   TITLE, KEYWORDS (only when not empty).
// FILE_SIZE is header plus body, BODY_OFFSET the header's length,
// HEADER_CHECKSUM the 16-bit sum of every header byte with the checksum
// item's two data bytes counted as zero.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "broadcast/pfh.h"

// Item ids written here beside the ones the parser reads (broadcast/pfh.h).
inline constexpr std::uint16_t pfh_item_create_time = 0x05;
inline constexpr std::uint16_t pfh_item_last_modified_time = 0x06;
inline constexpr std::uint16_t pfh_item_seu_flag = 0x07;
inline constexpr std::uint16_t pfh_item_ax25_uploader = 0x11;
inline constexpr std::uint16_t pfh_item_download_count = 0x13;
inline constexpr std::uint16_t pfh_item_expire_time = 0x17;
inline constexpr std::uint16_t pfh_item_priority = 0x18;
inline constexpr std::uint16_t pfh_item_compression_type = 0x19;
inline constexpr std::uint16_t pfh_item_bbs_message_type = 0x20;

// The largest data length of one item.
inline constexpr std::size_t pfh_item_max = 255;

// What goes into the header. Fixed-width texts are blank padded; no text is
// ever cut: one that does not fit its item makes pfh_make fail.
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
// is `body_checksum` (pfh_make_sum) and replaces `*header` with it.
// Returns 0, or -1 (and leaves `*header` empty) when a text does not fit its
// item (see pfh_make_fields) or header plus body exceed 2^32 - 1 bytes.
[[nodiscard]] int pfh_make(const pfh_make_fields& fields,
                           std::uint64_t body_length,
                           std::uint16_t body_checksum,
                           std::vector<std::uint8_t>* header);

// Adds `count` bytes to a running 16-bit byte sum and returns the new sum;
// start with 0. BODY_CHECKSUM is this sum over the body.
[[nodiscard]] std::uint16_t pfh_make_sum(std::uint16_t sum,
                                         const std::uint8_t* bytes,
                                         std::size_t count);
