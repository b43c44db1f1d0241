// tests/testkit/png_image_test.cpp: the PNG maker, read back with zlib (an
// implementation of its own of CRC-32, Adler-32 and inflate), and the size
// reader on its images and on what is not a PNG.
#include "testkit/png_image.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::uint32_t u32_at(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

struct chunk {
  std::string type;
  std::string data;
};

// The chunks after the signature, each CRC checked with zlib's crc32.
std::vector<chunk> chunks_of(const std::string& png) {
  std::vector<chunk> out;
  std::size_t at = 8;
  while (at + 12 <= png.size()) {
    const std::uint32_t length = u32_at(png, at);
    EXPECT_LE(at + 12 + length, png.size());
    if (at + 12 + length > png.size()) break;
    const std::string typed = png.substr(at + 4, 4 + length);
    const auto* bytes = reinterpret_cast<const Bytef*>(typed.data());
    EXPECT_EQ(u32_at(png, at + 8 + length),
              ::crc32(0, bytes, static_cast<uInt>(typed.size())))
        << typed.substr(0, 4);
    out.push_back({typed.substr(0, 4), typed.substr(4)});
    at += 12 + length;
  }
  EXPECT_EQ(at, png.size()) << "bytes after the last chunk";
  return out;
}

}  // namespace

// Sizes around the stored block's limit of 65535 bytes (a 100 x 218 image is
// 65618 bytes of rows, two blocks) and the smallest image.
TEST(PngImage, ZlibReadsBackRowsOfStripes) {
  const struct {
    int width, height;
  } sizes[] = {{1, 1}, {37, 23}, {100, 218}, {640, 480}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
    const std::string png = png_image(s.width, s.height);
    ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    const std::vector<chunk> chunks = chunks_of(png);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].type, "IHDR");
    EXPECT_EQ(chunks[1].type, "IDAT");
    EXPECT_EQ(chunks[2].type, "IEND");
    EXPECT_EQ(chunks[2].data, "");
    ASSERT_EQ(chunks[0].data.size(), 13u);
    EXPECT_EQ(u32_at(chunks[0].data, 0), static_cast<std::uint32_t>(s.width));
    EXPECT_EQ(u32_at(chunks[0].data, 4), static_cast<std::uint32_t>(s.height));
    EXPECT_EQ(chunks[0].data.substr(8), std::string("\x08\x02\0\0\0", 5));

    // zlib checks the Adler-32 and the block lengths as it inflates.
    const std::size_t row = 1 + 3 * static_cast<std::size_t>(s.width);
    std::string raw(row * s.height + 1, '\0');
    uLongf raw_size = raw.size();
    ASSERT_EQ(
        ::uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_size,
                     reinterpret_cast<const Bytef*>(chunks[1].data.data()),
                     chunks[1].data.size()),
        Z_OK);
    ASSERT_EQ(raw_size, row * s.height);
    // Every row the same: filter 0, then red, white, blue, black stripes.
    const std::string first = raw.substr(0, row);
    EXPECT_EQ(first[0], '\0');
    if (s.width >= 9) {
      EXPECT_EQ(first.substr(1, 3), "\xE0\x20\x20");
      EXPECT_EQ(first.substr(1 + 4 * 3, 3), "\xFF\xFF\xFF");
      EXPECT_EQ(first.substr(1 + 8 * 3, 3), "\x20\x40\xE0");
    }
    for (int y = 1; y < s.height; ++y)
      ASSERT_EQ(raw.substr(y * row, row), first) << "row " << y;

    int w = 0;
    int h = 0;
    ASSERT_TRUE(png_size(png, &w, &h));
    EXPECT_EQ(w, s.width);
    EXPECT_EQ(h, s.height);
  }
}

TEST(PngImage, SizeOfWhatIsNotAPngIsRefused) {
  const std::string good = png_image(5, 7);
  std::string zero_width = good;
  zero_width[16] = zero_width[17] = zero_width[18] = zero_width[19] = 0;
  std::string not_ihdr = good;
  not_ihdr[12] = 'i';
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"cut inside IHDR", good.substr(0, 20)},
      {"no signature", "GIF89a" + good.substr(6)},
      {"first chunk not IHDR", not_ihdr},
      {"width zero", zero_width},
  };
  for (const auto& c : cases) {
    int w = -1;
    int h = -1;
    EXPECT_FALSE(png_size(c.bytes, &w, &h)) << c.what;
    EXPECT_EQ(w, -1) << c.what;
    EXPECT_EQ(h, -1) << c.what;
  }
  EXPECT_EQ(png_image(0, 5), "");
  EXPECT_EQ(png_image(5, 10001), "");
}
