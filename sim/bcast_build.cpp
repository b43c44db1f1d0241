// sim/bcast_build.cpp: broadcast frames, fragments and KISS encoding.
#include "sim/bcast_build.h"

#include <algorithm>

#include "framelib/pblib.h"

// Builds broadcast frames from the inside out: a header struct becomes an information field,
// ui_frame puts the KISS command byte, addresses, control and PID before it and the CRC after it,
// and the plural functions repeat this for each piece of a header or file. The frames returned are
// still unescaped; kiss_encode is a separate last step for a byte stream. No state is kept between
// calls. Multi-byte header fields go through put_le, low byte first, while the CRC is written high
// byte first.
static void put_le(byte_vector* out, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) {
    out->push_back(static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF));
  }
}

byte_vector dir_bcast_info(const dir_bcast_header& h, const byte_vector& data) {
  byte_vector out;
  out.reserve(17 + data.size());
  out.push_back(h.flags);
  put_le(&out, h.file_id, 4);
  put_le(&out, h.offset, 4);
  put_le(&out, h.t_old, 4);
  put_le(&out, h.t_new, 4);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

byte_vector file_bcast_info(const file_bcast_header& h,
                            const byte_vector& data) {
  byte_vector out;
  out.reserve(9 + data.size());
  out.push_back(h.flags);
  put_le(&out, h.file_id, 4);
  out.push_back(h.file_type);
  // Three bytes hold offsets below 2^24 only: 0x01000005 would go out as 05 00 00, the same as
  // offset 5. file_bcast_frames stops before that point; a direct caller must do so itself.
  put_le(&out, h.offset & 0xFFFFFF, 3);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

void bcast_addr(const char* callsign, bool last, std::uint8_t out[7]) {
  ax25_addr a;
  callsign_to_addr(callsign, &a);
  for (int i = 0; i < 6; ++i) out[i] = a.b[i];
  // Satellites leave the command and reserved bits clear.
  out[6] = static_cast<std::uint8_t>((a.b[6] & 0x1E) | (last ? 0x01 : 0x00));
}

std::uint16_t bcast_crc(const std::uint8_t* bytes, std::size_t count) {
  return crc16_block(0, bytes, static_cast<int>(count));
}

byte_vector ui_frame(const char* dest, const char* source, std::uint8_t pid,
                     const byte_vector& info, bool with_crc,
                     std::uint8_t kiss_byte) {
  // 17 bytes are the KISS byte, two 7-byte addresses at 1 and 8, control at 15 and PID at 16.
  byte_vector out(17);
  out[0] = kiss_byte;
  bcast_addr(dest, false, &out[1]);
  bcast_addr(source, true, &out[8]);
  out[15] = CTL_UI;
  out[16] = pid;
  out.insert(out.end(), info.begin(), info.end());
  if (with_crc) {
    // Covers the information field only, not addresses or PID. With the high byte first, running
    // the same CRC on over both check bytes ends at zero.
    const std::uint16_t crc = bcast_crc(info.data(), info.size());
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
    out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  }
  return out;
}

byte_vector dir_bcast_frame(const char* bdcstcall, const dir_bcast_header& h,
                            const byte_vector& data, std::uint8_t kiss_byte) {
  return ui_frame("QST-1", bdcstcall, PID_DIR, dir_bcast_info(h, data), true,
                  kiss_byte);
}

byte_vector file_bcast_frame(const char* bdcstcall, const file_bcast_header& h,
                             const byte_vector& data, std::uint8_t kiss_byte) {
  return ui_frame("QST-1", bdcstcall, PID_FILE, file_bcast_info(h, data), true,
                  kiss_byte);
}

std::vector<pfh_fragment> pfh_fragments(const byte_vector& header,
                                        std::size_t max_piece) {
  // A step of 0 would keep the loop below from ever advancing.
  max_piece = std::max<std::size_t>(max_piece, 1);
  std::vector<pfh_fragment> out;
  // A 500-byte header with max_piece 244 gives pieces at 0, 244 and 488 of 244, 244 and 12 bytes;
  // only the third is marked last.
  for (std::size_t at = 0; at < header.size(); at += max_piece) {
    const std::size_t n = std::min(max_piece, header.size() - at);
    out.push_back({static_cast<std::uint32_t>(at),
                   byte_vector(header.begin() + at, header.begin() + at + n),
                   at + n == header.size()});
  }
  return out;
}

static std::vector<byte_vector> dir_frames(
    const char* bdcstcall, std::uint32_t file_id, std::uint32_t t_old,
    std::uint32_t t_new, const byte_vector& header, std::size_t max_piece,
    std::uint8_t hint_flags, std::uint8_t kiss_byte, bool flag_last) {
  std::vector<byte_vector> out;
  for (const pfh_fragment& p : pfh_fragments(header, max_piece)) {
    dir_bcast_header h;
    // Every fragment carries the hint, since any of them may be the only one heard. The end of a
    // newest file's header gets 0x40 | 0x20 = 0x60.
    h.flags = static_cast<std::uint8_t>(
        hint_flags | (p.last && flag_last ? DIR_FLAG_LAST : 0));
    h.file_id = file_id;
    h.offset = p.offset;
    h.t_old = t_old;
    h.t_new = t_new;
    out.push_back(dir_bcast_frame(bdcstcall, h, p.data, kiss_byte));
  }
  return out;
}

std::vector<byte_vector> dir_bcast_frames(
    const char* bdcstcall, std::uint32_t file_id, std::uint32_t t_old,
    std::uint32_t t_new, const byte_vector& header, std::size_t max_piece,
    std::uint8_t hint_flags, std::uint8_t kiss_byte) {
  return dir_frames(bdcstcall, file_id, t_old, t_new, header, max_piece,
                    hint_flags, kiss_byte, true);
}

std::vector<byte_vector> dir_bcast_frames_unflagged(
    const char* bdcstcall, std::uint32_t file_id, std::uint32_t t_old,
    std::uint32_t t_new, const byte_vector& header, std::size_t max_piece,
    std::uint8_t hint_flags, std::uint8_t kiss_byte) {
  return dir_frames(bdcstcall, file_id, t_old, t_new, header, max_piece,
                    hint_flags, kiss_byte, false);
}

std::vector<byte_vector> file_bcast_frames(
    const char* bdcstcall, std::uint32_t file_id, std::uint8_t file_type,
    const byte_vector& file, std::uint32_t offset, std::uint32_t length,
    std::size_t block, std::uint8_t kiss_byte) {
  block = std::max<std::size_t>(block, 1);
  std::vector<byte_vector> out;
  // Widening offset before the addition keeps a 64-bit size_t from wrapping at 2^32. An offset at
  // or past the file's end yields no frames.
  const std::size_t end =
      std::min<std::size_t>(file.size(), std::size_t{offset} + length);
  for (std::size_t at = offset; at < end; at += block) {
    if (at > 0xFFFFFF) break;
    const std::size_t n = std::min(block, end - at);
    file_bcast_header h;
    // The test is against the file's size, not `end`, so a range that stops short has no last
    // flag. In a 1000-byte file, the piece from 976 holds 24 bytes and gets 0x22.
    h.flags = static_cast<std::uint8_t>(
        FILE_FLAGS | (at + n == file.size() ? FILE_FLAG_LAST : 0));
    h.file_id = file_id;
    h.file_type = file_type;
    h.offset = static_cast<std::uint32_t>(at);
    out.push_back(file_bcast_frame(
        bdcstcall, h, byte_vector(file.begin() + at, file.begin() + at + n),
        kiss_byte));
  }
  return out;
}

byte_vector kiss_encode(const byte_vector& frame) {
  byte_vector out;
  // Room for both FENDs and six escapes; more escapes only make the vector grow.
  out.reserve(frame.size() + 8);
  out.push_back(KISS_FEND);
  for (std::uint8_t b : frame) {
    // FESC needs escaping as well, or the receiver would take a data byte 0xDB for the start of an
    // escape. The bytes C0 01 DB become C0 DB DC 01 DB DD C0.
    if (b == KISS_FEND) {
      out.push_back(KISS_FESC);
      out.push_back(KISS_TFEND);
    } else if (b == KISS_FESC) {
      out.push_back(KISS_FESC);
      out.push_back(KISS_TFESC);
    } else {
      out.push_back(b);
    }
  }
  out.push_back(KISS_FEND);
  return out;
}
