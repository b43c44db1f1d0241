// sim/bcast_build.h: builds the frames a PACSAT satellite sends (directory
// and file broadcasts, answers, broadcast lists) and their KISS encoding,
// for the simulated satellite and for test fixtures.
//
// A frame here is what the KISS link carries between FENDs: the KISS
// command byte, then the AX.25 frame without flags and frame check sequence
// (destination, source, control, PID, information field). Addresses are
// written as PACSAT satellites write them: the SSID octet holds only the
// SSID (and the extension bit on the source), no command or reserved bits.
// Multi-byte fields of the broadcast headers are little-endian; the
// broadcast CRC (CRC-16/XMODEM over the information field) follows the
// field, high byte first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

using byte_vector = std::vector<std::uint8_t>;

inline constexpr std::uint8_t PID_DIR = 0xBD;   // directory broadcast / fill
inline constexpr std::uint8_t PID_FILE = 0xBB;  // file broadcast / request
inline constexpr std::uint8_t PID_TEXT = 0xF0;  // no layer 3: plain text
inline constexpr std::uint8_t CTL_UI = 0x03;

// Directory broadcast flags: this fragment ends the header; the file is the
// newest on the satellite (an up-to-date hint for the ground station).
inline constexpr std::uint8_t DIR_FLAG_LAST = 0x20;
inline constexpr std::uint8_t DIR_FLAG_NEWEST = 0x40;
// File broadcast flags as satellites send them: 0x02 on every piece, 0x20
// added on the piece that holds the file's last byte.
inline constexpr std::uint8_t FILE_FLAGS = 0x02;
inline constexpr std::uint8_t FILE_FLAG_LAST = 0x20;

// The 17-byte header of a directory broadcast.
struct dir_bcast_header {
  std::uint8_t flags = 0;
  std::uint32_t file_id = 0;
  std::uint32_t offset = 0;  // position of the fragment within the header
  std::uint32_t t_old = 0;   // upload-time range the entry vouches for
  std::uint32_t t_new = 0;
};

// The 9-byte header of a file broadcast.
struct file_bcast_header {
  std::uint8_t flags = FILE_FLAGS;
  std::uint32_t file_id = 0;
  std::uint8_t file_type = 0;
  std::uint32_t offset = 0;  // only the low 24 bits are sent
};

// Information fields, without the CRC: the header, then `data`.
[[nodiscard]] byte_vector dir_bcast_info(const dir_bcast_header& h,
                                         const byte_vector& data);
[[nodiscard]] byte_vector file_bcast_info(const file_bcast_header& h,
                                          const byte_vector& data);

// The 7-byte address of a callsign text such as QST-1 (SSID octet SSID*2,
// plus 1 when `last`).
void bcast_addr(const char* callsign, bool last, std::uint8_t out[7]);

// A UI frame: `kiss_byte`, destination, source, control 0x03, `pid`, `info`
// and, when `with_crc`, the CRC-16 of `info`, high byte first.
[[nodiscard]] byte_vector ui_frame(const char* dest, const char* source,
                                   std::uint8_t pid, const byte_vector& info,
                                   bool with_crc, std::uint8_t kiss_byte = 0);

// CRC-16/XMODEM of `count` bytes (framelib's crc16_update).
[[nodiscard]] std::uint16_t bcast_crc(const std::uint8_t* bytes,
                                      std::size_t count);

// Whole broadcast frames from `bdcstcall` to QST-1, with the CRC.
[[nodiscard]] byte_vector dir_bcast_frame(const char* bdcstcall,
                                          const dir_bcast_header& h,
                                          const byte_vector& data,
                                          std::uint8_t kiss_byte = 0);
[[nodiscard]] byte_vector file_bcast_frame(const char* bdcstcall,
                                           const file_bcast_header& h,
                                           const byte_vector& data,
                                           std::uint8_t kiss_byte = 0);

// One piece of a header split for directory broadcasts.
struct pfh_fragment {
  std::uint32_t offset;  // position in the header
  byte_vector data;
  bool last;  // holds the header's last byte: sent with DIR_FLAG_LAST
};

// Splits `header` into pieces of at most `max_piece` bytes (at least 1), in
// order; a header that fits is one piece. An empty header gives no piece.
[[nodiscard]] std::vector<pfh_fragment> pfh_fragments(const byte_vector& header,
                                                      std::size_t max_piece);

// The directory broadcasts of one header: its fragments in order, each
// carrying the range [t_old, t_new] and `hint_flags` (DIR_FLAG_NEWEST or 0),
// the last one DIR_FLAG_LAST as well.
[[nodiscard]] std::vector<byte_vector> dir_bcast_frames(
    const char* bdcstcall, std::uint32_t file_id, std::uint32_t t_old,
    std::uint32_t t_new, const byte_vector& header, std::size_t max_piece,
    std::uint8_t hint_flags, std::uint8_t kiss_byte = 0);

// The same broadcasts as some current servers send them: no fragment
// carries DIR_FLAG_LAST, so the station must find the header's end itself.
[[nodiscard]] std::vector<byte_vector> dir_bcast_frames_unflagged(
    const char* bdcstcall, std::uint32_t file_id, std::uint32_t t_old,
    std::uint32_t t_new, const byte_vector& header, std::size_t max_piece,
    std::uint8_t hint_flags, std::uint8_t kiss_byte = 0);

// The file broadcasts carrying bytes [offset, offset + length) of `file`
// (cut at its end), in pieces of at most `block` bytes (at least 1). The
// piece holding the file's last byte carries FILE_FLAG_LAST. Offsets at or
// past 2^24 cannot be sent: such pieces are left out.
[[nodiscard]] std::vector<byte_vector> file_bcast_frames(
    const char* bdcstcall, std::uint32_t file_id, std::uint8_t file_type,
    const byte_vector& file, std::uint32_t offset, std::uint32_t length,
    std::size_t block, std::uint8_t kiss_byte = 0);

// KISS framing of one frame: FEND, the bytes with FEND sent as FESC TFEND
// and FESC as FESC TFESC (the command byte included), FEND.
[[nodiscard]] byte_vector kiss_encode(const byte_vector& frame);
inline constexpr std::uint8_t KISS_FEND = 0xC0;
inline constexpr std::uint8_t KISS_FESC = 0xDB;
inline constexpr std::uint8_t KISS_TFEND = 0xDC;
inline constexpr std::uint8_t KISS_TFESC = 0xDD;
