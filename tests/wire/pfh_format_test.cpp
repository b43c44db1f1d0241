// tests/wire/pfh_format_test.cpp: the walk over PACSAT File Header items and
// the checksum rule that the parser, the upload patch and the builder share.
#include "wire/pfh_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

// One call of pfh_next_item that starts at offset 2, just behind the two magic bytes 0xAA 0x55.
struct walk_case {
  const char* name;
  bytes header;
  pfh_step want;
  // An item or terminator moves it past its own bytes, as in 2 + 2 (id) + 1 (length) + 2 (data) =
  // 7; a cut one must leave it at 2.
  int pos_after;  // where *pos stands after the call
};

TEST(PfhFormat, NextItemTellsItemEndAndCut) {
  const walk_case cases[] = {
      {"item", {0xAA, 0x55, 0x01, 0x00, 0x02, 7, 8}, pfh_step::item, 7},
      {"terminator", {0xAA, 0x55, 0x00, 0x00, 0x00}, pfh_step::end, 5},
      {"id and length cut", {0xAA, 0x55, 0x01, 0x00}, pfh_step::cut_short, 2},
      {"data cut",
       {0xAA, 0x55, 0x01, 0x00, 0x03, 7, 8},
       pfh_step::cut_short,
       2},
      {"id 0 with data is an item",
       {0xAA, 0x55, 0x00, 0x00, 0x01, 9},
       pfh_step::item,
       6},
  };
  for (const walk_case& c : cases) {
    int pos = 2;
    pfh_item_at item;
    EXPECT_EQ(pfh_next_item(c.header.data(), static_cast<int>(c.header.size()),
                            &pos, &item),
              c.want)
        << c.name;
    EXPECT_EQ(pos, c.pos_after) << c.name;
  }
  const bytes h = {0xAA, 0x55, 0x22, 0x00, 0x02, 'h', 'i'};
  int pos = 2;
  pfh_item_at item;
  // The id is stored low byte first (0x22 0x00), followed by a one-byte length, so the data begins
  // at 2 + 3 = 5.
  ASSERT_EQ(pfh_next_item(h.data(), static_cast<int>(h.size()), &pos, &item),
            pfh_step::item);
  EXPECT_EQ(item.id, pfh_item_title);
  EXPECT_EQ(item.length, 2);
  EXPECT_EQ(item.data_at, 5);
}

TEST(PfhFormat, ChecksumItemCountsItsIdAndLengthOnly) {
  const std::uint8_t data[] = {0x12, 0x34};
  // The stored checksum cannot cover its own value, so its data bytes 0x12 and 0x34 stay out of
  // this sum but count for the body checksum item below.
  EXPECT_EQ(pfh_sum_item(0, pfh_item_header_checksum, 2, data), 0x0A + 2);
  EXPECT_EQ(pfh_sum_item(0, pfh_item_body_checksum, 2, data),
            0x09 + 2 + 0x12 + 0x34);
  // The sum wraps at 16 bits: 0xFFFF + 3 = 0x10002 leaves 2. With length 0 there is no data, so a
  // null pointer is allowed.
  EXPECT_EQ(pfh_sum_item(0xFFFF, pfh_item_file_ext, 0, nullptr), 2);
}

TEST(PfhFormat, BuiltHeaderWalksToItsBodyOffsetAndSums) {
  pfh_make_fields f;
  f.file_name = "MSG";
  f.source = "G0ABC";
  f.destination = "ALL";
  f.title = "hello";
  bytes header;
  ASSERT_EQ(pfh_make(f, 10, 0, &header), 0);
  int pos = 2;
  pfh_item_at item;
  // The walk starts behind the magic bytes, so they are added to the sum here.
  std::uint16_t sum = pfh_magic_0 + pfh_magic_1;
  std::uint32_t stored = 0;
  std::uint32_t body_offset = 0;
  pfh_step step;
  const int length = static_cast<int>(header.size());
  while ((step = pfh_next_item(header.data(), length, &pos, &item)) ==
         pfh_step::item) {
    const std::uint8_t* d = header.data() + item.data_at;
    sum = pfh_sum_item(sum, item.id, static_cast<std::uint8_t>(item.length), d);
    if (item.id == pfh_item_header_checksum) stored = d[0] | d[1] << 8;
    if (item.id == pfh_item_body_offset) body_offset = d[0] | d[1] << 8;
  }
  // The loop also stops on cut_short; only a real terminator, with nothing after it, passes.
  EXPECT_EQ(step, pfh_step::end);
  EXPECT_EQ(pos, length);
  EXPECT_EQ(body_offset, header.size());
  EXPECT_EQ(stored, sum);
}

}  // namespace
