// tests/broadcast/pfh_test.cpp: PACSAT File Header parsing results, item
// counting, bounds, and the text items.
#include "broadcast/pfh.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/broadcast/bcast_fixture.h"

namespace {

// A header made item by item, with BODY_OFFSET and HEADER_CHECKSUM fixed
// (unless told to leave them out or to get them wrong).
struct header_maker {
  // The two magic bytes come first, so the first item starts at index 2.
  byte_vector out{0xAA, 0x55};
  // Index of the BODY_OFFSET data in out, as sum_at is for HEADER_CHECKSUM. Zero means the item
  // was not added, which cannot be mistaken for a position because index 0 holds a magic byte.
  std::size_t offset_at = 0;
  std::size_t sum_at = 0;

  // Appends id (low byte first), one length byte and the data, 3 + n bytes in all. The length has
  // a single byte, so data must stay within 255 bytes. The two positions are taken after the
  // length byte is written, so they point at the data itself, which done() fills in later.
  header_maker& item(std::uint16_t id, const byte_vector& data) {
    out.push_back(static_cast<std::uint8_t>(id));
    out.push_back(static_cast<std::uint8_t>(id >> 8));
    out.push_back(static_cast<std::uint8_t>(data.size()));
    if (id == pfh_item_header_checksum) sum_at = out.size();
    if (id == pfh_item_body_offset) offset_at = out.size();
    out.insert(out.end(), data.begin(), data.end());
    return *this;
  }
  // Writes v low byte first: 0x1a2b with width 4 becomes 2b 1a 00 00. A width above 4 would shift
  // a 32-bit value too far.
  header_maker& number(std::uint16_t id, std::uint32_t v, int width) {
    byte_vector b;
    for (int i = 0; i < width; ++i)
      b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return item(id, b);
  }
  header_maker& text(std::uint16_t id, const std::string& t) {
    return item(id, byte_vector(t.begin(), t.end()));
  }
  // Terminator, then the length and the checksum.
  byte_vector done(int offset_error = 0) {
    // The terminator counts towards the body offset, so it must be in place before the size is
    // taken. Each call appends another one, so call done() once per maker.
    out.insert(out.end(), {0, 0, 0});
    if (offset_at != 0) {
      // For standard() the items end at 54 bytes and the terminator makes 57, so 39 00 is stored.
      // An offset_error of 1 stores 58.
      const std::size_t v = out.size() + static_cast<std::size_t>(offset_error);
      out[offset_at] = static_cast<std::uint8_t>(v);
      out[offset_at + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    // The sum covers the offset bytes, so it is worked out after they are written. Its own two
    // bytes are left out, and it wraps at 16 bits.
    if (sum_at != 0) {
      std::uint16_t sum = 0;
      for (std::size_t i = 0; i < out.size(); ++i)
        if (i != sum_at && i != sum_at + 1)
          sum = static_cast<std::uint16_t>(sum + out[i]);
      out[sum_at] = static_cast<std::uint8_t>(sum);
      out[sum_at + 1] = static_cast<std::uint8_t>(sum >> 8);
    }
    return out;
  }
};

// The checksum and offset are added as zeros to reserve their bytes for done(). Tests append
// further items before calling done(), and the upload time stays last when they add none.
header_maker standard() {
  header_maker m;
  m.number(pfh_item_file_number, 0x1a2b, 4)
      .text(pfh_item_file_name, "ABCDEFGH")
      .text(pfh_item_file_ext, "TXT")
      .number(pfh_item_file_size, 1234, 4)
      .number(pfh_item_file_type, 7, 1)
      .number(pfh_item_header_checksum, 0, 2)
      .number(pfh_item_body_offset, 0, 2)
      .number(pfh_item_upload_time, 0x5A5A5A5A, 4);
  return m;
}

// Callers that need only the result code leave info out, and a local record takes the fields.
int parse(const byte_vector& h, pfh_info* info = nullptr) {
  pfh_info local;
  return pfh_parse(info != nullptr ? info : &local, h.data(),
                   static_cast<int>(h.size()));
}

TEST(PfhParse, GoodHeaderFillsTheKeptItems) {
  const byte_vector h = standard().done();
  pfh_info info;
  ASSERT_EQ(parse(h, &info), 0);
  EXPECT_EQ(info.file_number, 0x1a2bu);
  EXPECT_EQ(std::string(info.file_name, 8), "ABCDEFGH");
  EXPECT_EQ(std::string(info.file_ext, 3), "TXT");
  EXPECT_EQ(info.file_size, 1234u);
  EXPECT_EQ(info.file_type, 7);
  EXPECT_EQ(info.body_offset, h.size());
  EXPECT_EQ(info.upload_time, 0x5A5A5A5Au);
}

TEST(PfhParse, ResultCodes) {
  // The maker is kept in a variable because its sum_at is needed below, after done().
  header_maker maker = standard();
  const byte_vector good = maker.done();
  struct result_case {
    const char* what;
    byte_vector header;
    int result;
  };
  byte_vector swapped = good;
  std::swap(swapped[0], swapped[1]);
  byte_vector number_changed = good;
  // Bytes 0-1 are the magic, 2-3 the id and 4 the length, so index 5 is the lowest byte of the
  // file number: 2b becomes 2a and the sum is off by one.
  number_changed[5] ^= 0x01;  // the data of item 0x01
  byte_vector sum_changed = good;
  sum_changed[maker.sum_at] ^= 0x01;
  // Each header has one thing wrong, so its code has one cause. With done(1) the checksum is made
  // over the wrong offset and still agrees, leaving 3 for the offset alone.
  const result_case cases[] = {
      {"good", good, 0},
      {"magic the wrong way round", swapped, 2},
      {"body offset one too many", standard().done(1), 3},
      {"changed byte in item 0x01", number_changed, 4},
      {"changed checksum data", sum_changed, 4},
      {"no header checksum item",
       header_maker{}.number(pfh_item_body_offset, 0, 2).done(), 4},
      {"no body offset item",
       header_maker{}.number(pfh_item_header_checksum, 0, 2).done(), 3},
      {"empty", {}, 2},
      {"one byte", {0xAA}, 2},
  };
  for (const result_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse(c.header), c.result);
  }
}

TEST(PfhParse, SkippedItemsStillCountAndSum) {
  // An unknown item of 20 bytes adds 23 to the count and is summed: a
  // header with it parses only because both were fixed with it in place.
  const byte_vector h = standard().item(0x30, byte_vector(20, 0x41)).done();
  pfh_info info;
  EXPECT_EQ(parse(h, &info), 0);
  EXPECT_EQ(info.body_offset, standard().done().size() + 23);
  // The same header with the item's data changed no longer sums.
  byte_vector changed = h;
  // The last three bytes are the terminator, so this is the last of the 20 data bytes. The item's
  // length is untouched and only the sum differs.
  changed[changed.size() - 4] ^= 0x10;
  EXPECT_EQ(parse(changed), 4);
}

TEST(PfhParse, LaterItemWinsAndShortItemFillsLowBytes) {
  const byte_vector h = standard()
                            .number(pfh_item_file_size, 0x0102, 2)
                            .number(pfh_item_file_number, 0x99, 4)
                            .done();
  pfh_info info;
  ASSERT_EQ(parse(h, &info), 0);
  // The first size was 1234 (0x04D2) in four bytes; the later two-byte item leaves nothing of it
  // behind.
  EXPECT_EQ(info.file_size, 0x0102u);
  EXPECT_EQ(info.file_number, 0x99u);
}

TEST(PfhParse, RecordIsClearedFirst) {
  pfh_info info;
  // Without clearing, the fields this header has no items for would still read 0x77777777.
  std::memset(&info, 0x77, sizeof info);
  const byte_vector h = header_maker{}
                            .number(pfh_item_header_checksum, 0, 2)
                            .number(pfh_item_body_offset, 0, 2)
                            .done();
  EXPECT_EQ(parse(h, &info), 0);
  EXPECT_EQ(info.file_number, 0u);
  EXPECT_EQ(info.upload_time, 0u);
}

TEST(PfhParse, NeverReadsPastTheLength) {
  const byte_vector h = standard().done();
  // Every cut short of the whole header fails, and the bytes past the cut
  // are not read (the vector holds exactly the cut, so ASan would see it).
  for (std::size_t n = 2; n < h.size(); ++n) {
    SCOPED_TRACE(n);
    const byte_vector cut(h.begin(), h.begin() + static_cast<long>(n));
    const int result = parse(cut);
    EXPECT_TRUE(result == 3 || result == 4) << result;
  }
  // An item that does not fit is not stored.
  const byte_vector upto(h.begin(), h.end() - 3 - 7);  // cuts UPLOAD_TIME
  pfh_info info;
  // The code does not matter here, only that the field stays zero instead of 0x5A5A5A5A.
  parse(upto, &info);
  EXPECT_EQ(info.upload_time, 0u);
}

struct PfhFileTest : BroadcastTest {};

TEST_F(PfhFileTest, ParseFile) {
  pfh_info info;
  // 1 is the code for a file that cannot be opened, apart from the header codes 2 to 4.
  EXPECT_EQ(pfh_parse_file("missing.dl", &info), 1);
  const byte_vector file = pacsat_file(0x42, 300, 4242);
  write_file("good.dl", bytes_text(file));
  EXPECT_EQ(pfh_parse_file("good.dl", &info), 0);
  EXPECT_EQ(info.file_number, 0x42u);
  EXPECT_EQ(info.upload_time, 4242u);
  // The size item counts header and body together.
  EXPECT_EQ(info.file_size, file.size());
  const byte_vector header = header_of(file);
  write_file("cut.dl",
             bytes_text(byte_vector(header.begin(), header.end() - 5)));
  const int cut = pfh_parse_file("cut.dl", &info);
  EXPECT_TRUE(cut == 3 || cut == 4) << cut;
  write_file("bad.dl", "\x55\xAA");
  EXPECT_EQ(pfh_parse_file("bad.dl", &info), 2);
}

TEST(PfhScan, LengthAndItems) {
  const byte_vector h = standard().item(0x09, {0x34, 0x12}).done();
  byte_vector with_body = h;
  // Bytes after the terminator must not add to the scanned length.
  with_body.insert(with_body.end(), {1, 2, 3});
  EXPECT_EQ(
      pfh_scan_length(with_body.data(), static_cast<int>(with_body.size())),
      static_cast<int>(h.size()));
  // One byte less cuts the terminator, so no end is found.
  EXPECT_EQ(pfh_scan_length(h.data(), static_cast<int>(h.size()) - 1), -1);
  const std::uint8_t* data = nullptr;
  int n = 0;
  ASSERT_TRUE(pfh_find_item(h.data(), static_cast<int>(h.size()),
                            pfh_item_body_checksum, &data, &n));
  EXPECT_EQ(n, 2);
  EXPECT_EQ(data[0] | (data[1] << 8), 0x1234);
  EXPECT_FALSE(
      pfh_find_item(h.data(), static_cast<int>(h.size()), 0x55, &data, &n));
}

TEST(PfhGetText, TakesTheFourTexts) {
  const byte_vector h = standard()
                            .text(pfh_item_source, "AB1CD")
                            .text(pfh_item_destination, "ALL")
                            .item(pfh_item_title, {'H', 'i', 0, 'x'})
                            .text(pfh_item_keywords, "k")
                            .done();
  pfh_text t;
  // Old text shows that the call overwrites the field and does not merely find it empty.
  std::strcpy(t.title, "stale");
  pfh_get_text(&t, h.data(), static_cast<int>(h.size()));
  EXPECT_STREQ(t.source, "AB1CD");
  EXPECT_STREQ(t.destination, "ALL");
  EXPECT_STREQ(t.title, "Hi");  // ends at the NUL within the data
  EXPECT_STREQ(t.keywords, "k");
}

TEST(PfhGetText, MissingTitleAndBadInput) {
  const byte_vector h = standard().text(pfh_item_source, "AB1CD").done();
  pfh_text t;
  std::strcpy(t.title, "stale");
  pfh_get_text(&t, h.data(), static_cast<int>(h.size()));
  EXPECT_STREQ(t.title, "");
  EXPECT_STREQ(t.source, "AB1CD");
  // Bad magic: all empty.
  byte_vector bad = h;
  bad[0] = 0;
  // t still holds AB1CD from the call above, so an empty source proves that it was cleared.
  pfh_get_text(&t, bad.data(), static_cast<int>(bad.size()));
  EXPECT_STREQ(t.source, "");
  // A text item cut by the length is not stored.
  const byte_vector cut(h.begin(), h.end() - 5);
  // The source item is last: five bytes off the end take the terminator and the letters CD. Its
  // length still says 5 with only 3 left, and not even AB1 is kept.
  pfh_get_text(&t, cut.data(), static_cast<int>(cut.size()));
  EXPECT_STREQ(t.source, "");
}

}  // namespace
