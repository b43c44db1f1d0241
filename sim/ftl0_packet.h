// sim/ftl0_packet.h: the FTL0 upload packets as the BBS reads and writes
// them. Each packet is the information field of one I frame: byte 0 holds
// the number of bytes after the two-byte header (low 8 bits), byte 1 the
// type; multi-byte fields are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/bcast_build.h"

namespace ftl0 {
inline constexpr std::uint8_t DATA = 0;
inline constexpr std::uint8_t DATA_END = 1;
inline constexpr std::uint8_t LOGIN_RESP = 2;
inline constexpr std::uint8_t UPLOAD_CMD = 3;     // file no u32, length u32
inline constexpr std::uint8_t UL_GO_RESP = 4;     // file no u32, offset u32
inline constexpr std::uint8_t UL_ERROR_RESP = 5;  // code u8
inline constexpr std::uint8_t UL_ACK_RESP = 6;
inline constexpr std::uint8_t UL_NAK_RESP = 7;  // code u8

// Error codes of UL_ERROR_RESP and UL_NAK_RESP.
inline constexpr std::uint8_t ER_BAD_CONTINUE = 2;
inline constexpr std::uint8_t ER_SERVER_FSYS = 3;
inline constexpr std::uint8_t ER_NO_SUCH_FILE_NUMBER = 4;
inline constexpr std::uint8_t ER_FILE_COMPLETE = 12;
inline constexpr std::uint8_t ER_NO_ROOM = 13;
inline constexpr std::uint8_t ER_BAD_HEADER = 14;
inline constexpr std::uint8_t ER_HEADER_CHECK = 15;
inline constexpr std::uint8_t ER_BODY_CHECK = 16;
}  // namespace ftl0

// A packet from the ground station, as the server understands it.
struct ftl0_in {
  std::uint8_t type = 0;  // ftl0::DATA, DATA_END or UPLOAD_CMD
  std::uint32_t file_no = 0;
  std::uint32_t length = 0;
  const std::uint8_t* data = nullptr;  // DATA: the bytes (inside the field)
  std::size_t data_length = 0;
};

// Reads `info` as a packet a client sends: DATA (1..255 bytes, length byte
// equal to their count), DATA_END (length byte 0, nothing after) or
// UPLOAD_CMD (length byte 8, 10 bytes in all). False for anything else (too
// short, another type, a length byte that disagrees with the field);
// `out->type` then holds byte 1 when there is one. `out->data` points into
// `info`, which must outlive its use.
bool ftl0_parse(const byte_vector& info, ftl0_in* out);

// Packets the server sends. The LOGIN_RESP of `real_form` is the one a real
// server sends: length byte 8 and three bytes of no meaning after the flags.
[[nodiscard]] byte_vector ftl0_login_resp(std::uint32_t login_time,
                                          std::uint8_t flags, bool real_form);
[[nodiscard]] byte_vector ftl0_go_resp(std::uint32_t file_no,
                                       std::uint32_t offset);
[[nodiscard]] byte_vector ftl0_error_resp(std::uint8_t code);
[[nodiscard]] byte_vector ftl0_ack_resp();
[[nodiscard]] byte_vector ftl0_nak_resp(std::uint8_t code);

// The name of a packet type ("UPLOAD_CMD"), "TYPE<n>" for unknown ones.
[[nodiscard]] std::string ftl0_type_name(std::uint8_t type);
