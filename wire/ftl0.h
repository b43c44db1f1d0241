// wire/ftl0.h: the FTL0 packet format, shared by the upload client and the
// simulator's BBS. Holds no state and knows no other module.
//
// A packet is the information field of one I frame. It starts with a
// two-byte header: byte 0 the number of bytes after the header (low 8 bits),
// byte 1 the packet type. Multi-byte fields are little-endian.
#pragma once

#include <cstdint>

namespace ftl0 {

// Packet types (header byte 1).
inline constexpr std::uint8_t DATA = 0;           // client: 1..253 file bytes
inline constexpr std::uint8_t DATA_END = 1;       // client: nothing after
inline constexpr std::uint8_t LOGIN_RESP = 2;     // server: time u32, flags u8
inline constexpr std::uint8_t UPLOAD_CMD = 3;     // client: file_no, length
inline constexpr std::uint8_t UL_GO_RESP = 4;     // server: file_no, offset
inline constexpr std::uint8_t UL_ERROR_RESP = 5;  // server: code u8
inline constexpr std::uint8_t UL_ACK_RESP = 6;    // server: nothing used
inline constexpr std::uint8_t UL_NAK_RESP = 7;    // server: code u8

// Whole packet sizes, header included: the shortest packet of each type that
// holds every field the type carries.
inline constexpr int header_size = 2;
inline constexpr int login_resp_size = 7;
inline constexpr int upload_cmd_size = 10;
inline constexpr int go_resp_size = 10;
inline constexpr int error_resp_size = 3;  // UL_ERROR_RESP and UL_NAK_RESP

// The most packets a client keeps unacknowledged on the link.
inline constexpr int max_outstanding = 5;

// UL_ERROR_RESP codes the client acts on for a continued file.
inline constexpr int ER_BAD_CONTINUE = 2;         // length differs from before
inline constexpr int ER_NO_SUCH_FILE_NUMBER = 4;  // no upload of that number
inline constexpr int ER_FILE_COMPLETE = 12;
inline constexpr int ER_NO_ROOM = 13;

inline void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

[[nodiscard]] inline std::uint32_t get_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) |
         static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 |
         static_cast<std::uint32_t>(p[3]) << 24;
}

// Writes the two header bytes: `data_length` (kept to 8 bits) and `type`.
inline void put_header(std::uint8_t* p, std::uint8_t type, int data_length) {
  p[0] = static_cast<std::uint8_t>(data_length);
  p[1] = type;
}

// Writes a whole UPLOAD_CMD into `out`, which holds upload_cmd_size bytes.
inline void put_upload_cmd(std::uint8_t* out, std::uint32_t file_no,
                           std::uint32_t file_length) {
  put_header(out, UPLOAD_CMD, upload_cmd_size - header_size);
  put_u32(out + 2, file_no);
  put_u32(out + 6, file_length);
}

// Writes a whole UL_GO_RESP into `out` (go_resp_size bytes).
inline void put_go_resp(std::uint8_t* out, std::uint32_t file_no,
                        std::uint32_t offset) {
  put_header(out, UL_GO_RESP, go_resp_size - header_size);
  put_u32(out + 2, file_no);
  put_u32(out + 6, offset);
}

// Writes a whole LOGIN_RESP into `out` (login_resp_size bytes).
inline void put_login_resp(std::uint8_t* out, std::uint32_t login_time,
                           std::uint8_t flags) {
  put_header(out, LOGIN_RESP, login_resp_size - header_size);
  put_u32(out + 2, login_time);
  out[6] = flags;
}

// Writes a UL_ERROR_RESP or UL_NAK_RESP (`type`) with `code` into `out`
// (error_resp_size bytes).
inline void put_error_resp(std::uint8_t* out, std::uint8_t type,
                           std::uint8_t code) {
  put_header(out, type, error_resp_size - header_size);
  out[2] = code;
}

// The type of a received packet of `length` bytes: the low four bits of
// byte 1, or -1 when the packet has no type byte. The client's login and go
// steps read types this way.
[[nodiscard]] inline int type_low_bits(const std::uint8_t* p, int length) {
  return length < header_size ? -1 : p[1] & 0x0F;
}

// The whole type byte, or -1 when the packet has none. The transfer steps
// compare types this way.
[[nodiscard]] inline int type_byte(const std::uint8_t* p, int length) {
  return length < header_size ? -1 : p[1];
}

// The smallest length a received packet of `type` must have for its fields
// to be read; header_size for types whose fields the client does not use.
[[nodiscard]] inline int min_length(int type) {
  switch (type) {
    case LOGIN_RESP:
      return login_resp_size;
    case UL_GO_RESP:
    case UPLOAD_CMD:
      return go_resp_size;
    case UL_ERROR_RESP:
    case UL_NAK_RESP:
      return error_resp_size;
    default:
      return header_size;
  }
}

}  // namespace ftl0
