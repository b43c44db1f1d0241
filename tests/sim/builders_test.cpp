// tests/sim/builders_test.cpp: the simulator's header and frame builders,
// checked byte by byte against the published layouts.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "broadcast/pfh.h"
#include "framelib/pblib.h"
#include "sim/bcast_build.h"
#include "sim/pfh_build.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// An independent walk over a header: items by id, the byte count and the sum
// with the checksum item's data left out.
struct walked {
  std::map<int, bytes> items;
  // Stays 0, with terminated false, when the two leading marker bytes are wrong.
  std::size_t length = 0;
  std::uint16_t sum = 0;
  bool terminated = false;
};

walked walk(const bytes& f) {
  walked w;
  if (f.size() < 2 || f[0] != 0xAA || f[1] != 0x55) return w;
  // The marker bytes count towards the checksum, so the sum starts at 0xFF and not at zero.
  w.sum = 0xAA + 0x55;
  std::size_t at = 2;
  // An item needs three bytes before its data: a two-byte id, low byte first, and a one-byte
  // length. If they run out before the 0, 0 item, terminated stays false.
  while (at + 3 <= f.size()) {
    const int id = f[at] | (f[at + 1] << 8);
    const int len = f[at + 2];
    w.sum = static_cast<std::uint16_t>(w.sum + f[at] + f[at + 1] + f[at + 2]);
    at += 3;
    if (id == 0 && len == 0) {
      w.terminated = true;
      break;
    }
    bytes data(f.begin() + at, f.begin() + at + len);
    // The id and length bytes of the checksum item were added above. Only its data is left out,
    // since a stored sum cannot count itself.
    if (id != 0x0A) {
      for (std::uint8_t b : data) w.sum = static_cast<std::uint16_t>(w.sum + b);
    }
    w.items[id] = data;
    at += len;
  }
  // The terminator's three bytes have been stepped over by now, so the length includes them, as
  // the hlen reported by pfh_build does.
  w.length = at;
  return w;
}

// Reads an item of any width up to four bytes as a little-endian number, from the last byte down:
// {0x2b, 0x1a} gives 0x1a, then 0x1a2b. Empty data gives 0.
std::uint32_t le(const bytes& b) {
  std::uint32_t v = 0;
  for (std::size_t i = b.size(); i-- > 0;) v = (v << 8) | b[i];
  return v;
}

pfh_fields sample_fields() {
  pfh_fields f;
  f.file_number = 0x1a2b;
  // The name fills its eight characters and the extension its three, so no padding shows up here;
  // the short-name test covers that.
  f.file_name = "BULLETIN";
  f.file_ext = "TXT";
  // The three times all differ, so an item written from the wrong field would be noticed.
  f.create_time = 1700000000;
  f.last_modified_time = 1700000001;
  f.file_type = 0;
  f.source = "PELORIN";
  f.ax25_uploader = "N0CALL";
  f.upload_time = 1700000100;
  f.destination = "ALL";
  f.title = "Welcome";
  f.keywords = "demo";
  return f;
}

TEST(PfhBuild, ChecksumsLengthsAndItems) {
  const bytes body = {'h', 'e', 'l', 'l', 'o', 0xFF, 0x00, 0xC0};
  std::size_t hlen = 0;
  const bytes file = pfh_build(sample_fields(), body, &hlen);
  walked w = walk(file);
  ASSERT_TRUE(w.terminated);
  EXPECT_EQ(w.length, hlen);
  // Pelorin's own parser accepts it and reads the kept items back.
  pfh_info info{};
  ASSERT_EQ(pfh_parse(&info, file.data(), static_cast<int>(hlen)), 0);
  EXPECT_EQ(info.file_number, 0x1a2bu);
  EXPECT_EQ(info.file_size, file.size());
  EXPECT_EQ(info.body_offset, hlen);
  EXPECT_EQ(info.upload_time, 1700000100u);
  EXPECT_EQ(std::string(info.file_name, 8), "BULLETIN");
  pfh_text text;
  pfh_get_text(&text, file.data(), static_cast<int>(hlen));
  EXPECT_STREQ(text.title, "Welcome");
  EXPECT_STREQ(text.source, "PELORIN");
  EXPECT_STREQ(text.destination, "ALL");
  EXPECT_STREQ(text.keywords, "demo");

  EXPECT_EQ(le(w.items[0x0B]), hlen);         // BODY_OFFSET
  EXPECT_EQ(le(w.items[0x04]), file.size());  // FILE_SIZE
  EXPECT_EQ(le(w.items[0x0A]), w.sum);        // HEADER_CHECKSUM
  // The sum is 979 (0x3D3), more than one byte holds, so a body checksum cut to eight bits would
  // fail here.
  EXPECT_EQ(le(w.items[0x09]), 'h' + 'e' + 'l' + 'l' + 'o' + 0xFF + 0xC0);
  EXPECT_EQ(bytes(file.begin() + hlen, file.end()), body);
  EXPECT_EQ(le(w.items[0x01]), 0x1a2bu);
  EXPECT_EQ(std::string(w.items[0x02].begin(), w.items[0x02].end()),
            "BULLETIN");
  EXPECT_EQ(std::string(w.items[0x03].begin(), w.items[0x03].end()), "TXT");
  EXPECT_EQ(std::string(w.items[0x11].begin(), w.items[0x11].end()), "N0CALL");
  EXPECT_EQ(le(w.items[0x12]), 1700000100u);
  EXPECT_EQ(std::string(w.items[0x22].begin(), w.items[0x22].end()), "Welcome");
  // The mandatory items come first, in the order of their ids.
  const int order[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  // Starts behind the two marker bytes; each step then skips an item's three leading bytes and its
  // data.
  std::size_t at = 2;
  for (int id : order) {
    EXPECT_EQ(file[at] | (file[at + 1] << 8), id);
    at += 3 + file[at + 2];
  }
}

TEST(PfhBuild, ShortNamesArePaddedAndOptionalItemsLeftOut) {
  pfh_fields f;
  f.file_name = "AB";
  f.file_ext = "";
  f.extended = false;
  // An extra item is passed through with the id and data given here, and both checksums must still
  // hold with it present.
  f.extra.push_back({0x2A, bytes(20, 0x55)});
  const bytes file = pfh_build(f, {});
  walked w = walk(file);
  ASSERT_TRUE(w.terminated);
  EXPECT_EQ(std::string(w.items[0x02].begin(), w.items[0x02].end()),
            "AB      ");
  EXPECT_EQ(std::string(w.items[0x03].begin(), w.items[0x03].end()), "   ");
  // count() is used because operator[] would insert the missing id with empty data.
  EXPECT_EQ(w.items.count(0x10), 0u);
  EXPECT_EQ(w.items.count(0x22), 0u);
  EXPECT_EQ(w.items[0x2A].size(), 20u);
  EXPECT_EQ(le(w.items[0x0A]), w.sum);
  EXPECT_EQ(le(w.items[0x09]), 0u);
  EXPECT_EQ(le(w.items[0x04]), file.size());
  pfh_info info{};
  EXPECT_EQ(pfh_parse(&info, file.data(), static_cast<int>(w.length)), 0);
}

// A changed byte anywhere in the header, the checksum item's data included,
// makes the parser refuse it: the checksum really covers every byte.
TEST(PfhBuild, EveryHeaderByteIsCovered) {
  std::size_t hlen = 0;
  const bytes file = pfh_build(sample_fields(), {1, 2, 3}, &hlen);
  // The loop leaves out the two marker bytes at the front and the three terminator bytes at the
  // end.
  for (std::size_t i = 2; i < hlen - 3; ++i) {
    bytes bad = file;
    // Flipping the lowest bit moves a data byte by exactly one, so a 16-bit sum cannot come out
    // the same. In the checksum item's own data it is the stored value that changes instead.
    bad[i] ^= 0x01;
    pfh_info info{};
    EXPECT_NE(pfh_parse(&info, bad.data(), static_cast<int>(hlen)), 0)
        << "byte " << i;
  }
}

TEST(BcastBuild, DirectoryFrameLayout) {
  dir_bcast_header h;
  // The two flags together make the 0x60 that follows the PID 0xBD in the expected bytes.
  h.flags = DIR_FLAG_LAST | DIR_FLAG_NEWEST;
  h.file_id = 0x01020304;
  h.offset = 0x10;
  // The four bytes of each time differ, so a wrong byte order cannot pass.
  h.t_old = 0xA0B0C0D0;
  h.t_new = 0x11223344;
  const bytes f = dir_bcast_frame("PFS3-11", h, {0xAA, 0x55});
  // Address characters are shifted left one bit: Q is 0x51 and becomes 0xA2, a blank becomes 0x40.
  // The SSID octet is twice the SSID, plus 1 on the last address, so 11 gives 0x17.
  const bytes expect_head = {
      0x00,                                      // KISS data frame, port 0
      0xA2, 0xA6, 0xA8, 0x40, 0x40, 0x40, 0x02,  // QST-1
      0xA0, 0x8C, 0xA6, 0x66, 0x40, 0x40, 0x17,  // PFS3-11, last address
      0x03, 0xBD, 0x60, 0x04, 0x03, 0x02, 0x01, 0x10, 0,    0,   0,
      0xD0, 0xC0, 0xB0, 0xA0, 0x44, 0x33, 0x22, 0x11, 0xAA, 0x55};
  // The two bytes beyond the expected head are the CRC, which is checked through frame_check_crc
  // and not spelled out.
  ASSERT_EQ(f.size(), expect_head.size() + 2);
  EXPECT_EQ(bytes(f.begin(), f.end() - 2), expect_head);
  EXPECT_EQ(frame_check_crc(f.data(), static_cast<int>(f.size())), 1);
}

TEST(BcastBuild, FileFramesCoverTheRangeWith24BitOffsets) {
  bytes file(1000);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = i & 0xFF;
  // The range asks for 2000 bytes from offset 100, but the file ends at 1000, so 900 bytes go out:
  // three full pieces make 732 and 168 remain.
  const auto frames =
      file_bcast_frames("SAT", 7, 3, file, 100, 2000, 244, 0x20);
  ASSERT_EQ(frames.size(), 4u);  // 244, 244, 244, 168 bytes
  std::size_t expect_offset = 100;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const bytes& f = frames[i];
    EXPECT_EQ(f[0], 0x20);
    // The PID is at 16, after the KISS byte, fourteen address bytes and the control byte. Flags
    // follow at 17, the file id at 18, the type at 22, the offset at 23 and the data at 26.
    EXPECT_EQ(f[16], 0xBB);
    EXPECT_EQ(frame_check_crc(f.data(), static_cast<int>(f.size())), 1);
    const std::size_t off = f[23] | (f[24] << 8) | (f[25] << 16);
    EXPECT_EQ(off, expect_offset);
    // Only the final frame reaches the end of the file, and it alone has the 0x20 bit.
    EXPECT_EQ(f[17], i + 1 == frames.size() ? 0x22 : 0x02);
    EXPECT_EQ(f[18], 7);
    EXPECT_EQ(f[22], 3);
    // 17 bytes up to the PID, 9 of broadcast header and 2 of CRC surround the data.
    const std::size_t n = f.size() - 17 - 9 - 2;
    EXPECT_EQ(bytes(f.begin() + 26, f.end() - 2),
              bytes(file.begin() + off, file.begin() + off + n));
    expect_offset += n;
  }
  EXPECT_EQ(expect_offset, 1000u);
}

TEST(BcastBuild, FragmentsAndTheirFlags) {
  bytes header(450);
  for (std::size_t i = 0; i < header.size(); ++i) header[i] = i * 7 & 0xFF;
  const auto pieces = pfh_fragments(header, 200);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].offset, 0u);
  EXPECT_EQ(pieces[1].offset, 200u);
  EXPECT_EQ(pieces[2].offset, 400u);
  EXPECT_EQ(pieces[2].data.size(), 50u);
  EXPECT_FALSE(pieces[1].last);
  EXPECT_TRUE(pieces[2].last);
  bytes joined;
  for (const auto& p : pieces)
    joined.insert(joined.end(), p.data.begin(), p.data.end());
  EXPECT_EQ(joined, header);
  // A header that fits exactly gives one piece, with no empty piece after it.
  EXPECT_EQ(pfh_fragments(header, 450).size(), 1u);
  EXPECT_TRUE(pfh_fragments({}, 10).empty());

  const auto frames =
      dir_bcast_frames("SAT", 9, 5, 6, header, 200, DIR_FLAG_NEWEST);
  ASSERT_EQ(frames.size(), 3u);
  // The caller's flag goes on each frame, while the 0x20 for the last piece is added only to the
  // third.
  EXPECT_EQ(frames[0][17], 0x40);
  EXPECT_EQ(frames[2][17], 0x60);
  // 400 is 0x190, so the low byte is 0x90 and the next one 0x01.
  EXPECT_EQ(frames[2][22], 0x90);  // offset 400, low byte
  EXPECT_EQ(frames[2][23], 0x01);
}

TEST(BcastBuild, KissEscapes) {
  // A data 0xC0 would end the frame early, so it is sent as DB DC, and the escape byte 0xDB itself
  // as DB DD. A bare 0xC0 stands only at the two ends.
  EXPECT_EQ(kiss_encode({0x00, 0xC0, 0xDB, 0x41}),
            (bytes{0xC0, 0x00, 0xDB, 0xDC, 0xDB, 0xDD, 0x41, 0xC0}));
  EXPECT_EQ(kiss_encode({0xC0}), (bytes{0xC0, 0xDB, 0xDC, 0xC0}));
}

}  // namespace
