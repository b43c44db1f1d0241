// sim/pfh_build.h: builds PACSAT File Headers the way a PACSAT server writes
// them, for the simulated satellite and for test fixtures.
//
// A header is the magic 0xAA 0x55, then items (16-bit id low byte first, an
// 8-bit length, the data), ended by id 0 length 0. All numbers little-endian.
// The builder writes the mandatory items, the extended items of a message
// file when asked, the optional text items that are not empty and any extra
// items the caller gives, in that order, and fixes FILE_SIZE (header and
// body), BODY_OFFSET (header length), BODY_CHECKSUM (16-bit sum of the body
// bytes) and HEADER_CHECKSUM (16-bit sum of every header byte, the data of
// the checksum item taken as zero).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Item ids of the PACSAT File Header definition.
namespace pfh_item {
inline constexpr std::uint16_t FILE_NUMBER = 0x01;         // 4 bytes
inline constexpr std::uint16_t FILE_NAME = 0x02;           // 8, blank padded
inline constexpr std::uint16_t FILE_EXT = 0x03;            // 3, blank padded
inline constexpr std::uint16_t FILE_SIZE = 0x04;           // 4
inline constexpr std::uint16_t CREATE_TIME = 0x05;         // 4
inline constexpr std::uint16_t LAST_MODIFIED_TIME = 0x06;  // 4
inline constexpr std::uint16_t SEU_FLAG = 0x07;            // 1
inline constexpr std::uint16_t FILE_TYPE = 0x08;           // 1
inline constexpr std::uint16_t BODY_CHECKSUM = 0x09;       // 2
inline constexpr std::uint16_t HEADER_CHECKSUM = 0x0A;     // 2
inline constexpr std::uint16_t BODY_OFFSET = 0x0B;         // 2
inline constexpr std::uint16_t SOURCE = 0x10;              // text
inline constexpr std::uint16_t AX25_UPLOADER = 0x11;       // 6, blank padded
inline constexpr std::uint16_t UPLOAD_TIME = 0x12;         // 4
inline constexpr std::uint16_t DOWNLOAD_COUNT = 0x13;      // 1
inline constexpr std::uint16_t DESTINATION = 0x14;         // text
inline constexpr std::uint16_t AX25_DOWNLOADER = 0x15;     // 6
inline constexpr std::uint16_t DOWNLOAD_TIME = 0x16;       // 4
inline constexpr std::uint16_t EXPIRE_TIME = 0x17;         // 4
inline constexpr std::uint16_t PRIORITY = 0x18;            // 1
inline constexpr std::uint16_t COMPRESSION_TYPE = 0x19;    // 1
inline constexpr std::uint16_t TITLE = 0x22;               // text
inline constexpr std::uint16_t KEYWORDS = 0x23;            // text
}  // namespace pfh_item

// One item written as given, after the standard ones (any id but 0).
struct pfh_extra_item {
  std::uint16_t id;
  std::vector<std::uint8_t> data;  // at most 255 bytes; longer is cut
};

// What goes into a header. Texts longer than their item are cut (names to
// 8 and 3 characters, callsigns to 6, free texts to 255).
struct pfh_fields {
  std::uint32_t file_number = 0;
  std::string file_name;  // blank padded to 8
  std::string file_ext;   // blank padded to 3
  std::uint32_t create_time = 0;
  std::uint32_t last_modified_time = 0;
  std::uint8_t seu_flag = 0;
  std::uint8_t file_type = 0;

  // The extended items of a message file: SOURCE, AX25_UPLOADER,
  // UPLOAD_TIME, DOWNLOAD_COUNT, DESTINATION, EXPIRE_TIME, PRIORITY. All of
  // them are written when `extended` is set, none when it is not.
  bool extended = true;
  std::string source;
  std::string ax25_uploader;  // callsign, blank padded to 6
  std::uint32_t upload_time = 0;
  std::uint8_t download_count = 0;
  std::string destination;
  std::uint32_t expire_time = 0;
  std::uint8_t priority = 0;

  // Optional items, written only when not empty.
  std::string title;
  std::string keywords;

  std::vector<pfh_extra_item> extra;
};

// The whole file: header, then `body`. When `header_length` is not null it
// receives the header's length (the BODY_OFFSET written). Headers are well
// below 64 KiB for any fields that fit the items.
[[nodiscard]] std::vector<std::uint8_t> pfh_build(
    const pfh_fields& fields, const std::vector<std::uint8_t>& body,
    std::size_t* header_length = nullptr);

// The 16-bit sum of `count` bytes, as BODY_CHECKSUM is computed.
[[nodiscard]] std::uint16_t pfh_sum16(const std::uint8_t* bytes,
                                      std::size_t count);
