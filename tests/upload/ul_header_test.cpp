// tests/upload/ul_header_test.cpp: the file number written into a PACSAT
// File Header, checked against the header parser.
#include "upload/ul_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "broadcast/pfh.h"
#include "testkit/temp_dir.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// A header of FILE_NUMBER 0, a FILE_NAME, HEADER_CHECKSUM, BODY_OFFSET and
// the terminator, with a correct length and checksum; then a body.
bytes make_header() {
  bytes h{0xAA, 0x55, 0x01, 0x00, 0x04, 0,    0,    0,    0, 0x02,
          0x00, 0x03, 'A',  'B',  'C',  0x0A, 0x00, 0x02, 0, 0,
          0x0B, 0x00, 0x02, 0,    0,    0x00, 0x00, 0x00};
  // The offset goes in before the sum is taken because the sum covers it. The header is 28 bytes
  // at this point, so byte 23 becomes 0x1C and byte 24 stays 0.
  h[23] = static_cast<std::uint8_t>(h.size());
  unsigned sum = 0;
  // Bytes 18 and 19 hold the checksum and are left out of their own sum. The rest add up to 516,
  // or 0x0204, stored low byte first as 04 02.
  for (std::size_t i = 0; i < h.size(); ++i)
    if (i != 18 && i != 19) sum += h[i];
  h[18] = static_cast<std::uint8_t>(sum);
  h[19] = static_cast<std::uint8_t>(sum >> 8);
  // The body goes on last, so neither the offset nor the checksum counts it.
  for (char c : std::string("body bytes")) h.push_back(c);
  return h;
}

TEST(UlHeaderPatch, ValidHeaderTakesTheNumberAndStaysValid) {
  bytes h = make_header();
  const bytes before = h;
  ul_header_span span;
  ASSERT_TRUE(
      ul_header_patch(h.data(), static_cast<int>(h.size()), 0x89ABCDEF, &span));
  pfh_info info{};
  EXPECT_EQ(pfh_parse(&info, h.data(), static_cast<int>(h.size())), 0);
  EXPECT_EQ(info.file_number, 0x89ABCDEFu);
  // The span reaches from the number's first byte to just past the checksum: bytes 5 to 19, with
  // the end exclusive.
  EXPECT_EQ(span.first, 5);
  EXPECT_EQ(span.end, 20);
  for (std::size_t i = 0; i < h.size(); ++i) {
    if ((i < 5 || i > 8) && i != 18 && i != 19) {
      EXPECT_EQ(h[i], before[i]) << "byte " << i;
    }
  }
}

TEST(UlHeaderPatch, InvalidHeadersAreLeftUnchanged) {
  struct bad_case {
    const char* what;
    int at;  // byte changed, or -1
    std::uint8_t value;
    int length;  // bytes given, -1: all
  };
  // Byte 18 is 0x04 in the good header, so 0x00 is a wrong checksum. A length of 26 leaves one of
  // the three terminator bytes.
  const bad_case cases[] = {
      {"magic reversed", 0, 0x55, -1},
      {"checksum wrong", 18, 0x00, -1},
      {"number changed after checksum", 5, 0x01, -1},
      {"body offset off by one", 23, 29, -1},
      {"file number item of 3 bytes", 4, 0x03, -1},
      {"cut before the terminator", -1, 0, 26},
      {"nothing", -1, 0, 0},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.what);
    bytes h = make_header();
    if (c.at >= 0) h[c.at] = c.value;
    const bytes before = h;
    ul_header_span span;
    const int n = c.length < 0 ? static_cast<int>(h.size()) : c.length;
    // The whole buffer is compared after the refusal, so a patch that wrote the number before
    // finishing its checks would fail here.
    EXPECT_FALSE(ul_header_patch(h.data(), n, 5, &span));
    EXPECT_EQ(h, before);
  }
}

TEST(UlHeaderFile, PatchesInPlaceOrReportsWhy) {
  temp_dir dir;
  const bytes h = make_header();
  write_file("a.OUT", std::string(h.begin(), h.end()));
  EXPECT_EQ(ul_header_set_file_number("a.OUT", 0x1a2b), ul_header_patched);
  const std::string now = read_file("a.OUT");
  // The number replaces four existing bytes, so the file may not grow or shrink.
  ASSERT_EQ(now.size(), h.size());
  pfh_info info{};
  EXPECT_EQ(pfh_parse_file("a.OUT", &info), 0);
  EXPECT_EQ(info.file_number, 0x1a2bu);

  write_file("b.OUT", "plain text, no header");
  EXPECT_EQ(ul_header_set_file_number("b.OUT", 1), ul_header_invalid);
  EXPECT_EQ(read_file("b.OUT"), "plain text, no header");
  EXPECT_EQ(ul_header_set_file_number("missing.OUT", 1), ul_header_io_error);
}

}  // namespace
