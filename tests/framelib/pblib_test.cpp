// tests/framelib/pblib_test.cpp: frames, queues, addresses and the CRC.
#include "framelib/pblib.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The queue calls take plain void pointers and are told no offset, so link must stay the first
// member: that is where they keep the pointer to the next record.
struct record {
  record* link;
  int id;
};

// Follows the links from head until null and never looks at tail. A wrong tail does not show in
// the result, so the tests compare q.tail on their own.
std::vector<int> ids_of(const frame_queue& q) {
  std::vector<int> ids;
  for (void* r = q.head; r != nullptr; r = queue_next(r))
    ids.push_back(static_cast<record*>(r)->id);
  return ids;
}

using bytes7 = std::array<std::uint8_t, 7>;

// Returns the seven bytes as an array, because an array compares and prints as a whole in
// EXPECT_EQ.
bytes7 addr_of(const char* text) {
  ax25_addr a{};
  callsign_to_addr(text, &a);
  bytes7 b{};
  std::memcpy(b.data(), a.b, 7);
  return b;
}

// Takes raw bytes, not text, so a test can set bits that callsign_to_addr would not produce, such
// as bit 0 of a callsign byte.
ax25_addr make_addr(const bytes7& b) {
  ax25_addr a{};
  std::memcpy(a.b, b.data(), 7);
  return a;
}

}  // namespace

TEST(FrameAlloc, NewFrameIsEmptyWithItsCapacity) {
  frame_buf* f = frame_alloc(300);
  // ASSERT ends the test here on null; an EXPECT would go on and dereference it.
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->capacity, 300);
  EXPECT_EQ(f->length, 0);
  frame_free(f);
  frame_free(nullptr);  // ignored
}

TEST(FramePut, AppendsAtLengthUpToCapacity) {
  frame_buf* f = frame_alloc(3);
  ASSERT_NE(f, nullptr);
  frame_put(f, "ab", 2);
  frame_put(f, "c", 1);
  EXPECT_EQ(f->length, 3);
  // The length is given because the frame holds just the three bytes put, with no terminator after
  // them.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(f->bytes()), 3), "abc");
  frame_free(f);
}

// EXPECT_DEATH runs its statement in a child process and matches the pattern against what that
// child writes to stderr. The frames in this process stay as they were, so both are still freed at
// the end. The line number belongs to the expected message and does not follow edits to the
// library source.
TEST(FramePutDeathTest, ByteBeyondCapacityStopsWithLine268) {
  frame_buf* f = frame_alloc(3);
  ASSERT_NE(f, nullptr);
  frame_put(f, "abc", 3);
  EXPECT_DEATH(frame_put(f, "d", 1),
               "^Assertion failed: 0, file pblib, line 268\n");
  // Four bytes at once into an empty frame: the fourth stops it.
  frame_buf* g = frame_alloc(3);
  EXPECT_DEATH(frame_put(g, "wxyz", 4), "file pblib, line 268\n");
  frame_free(f);
  frame_free(g);
}

// The info field "123456789" and its CRC 0x31C3, high byte first, after a
// 17-byte header of KISS byte, addresses, control and PID.
static std::vector<std::uint8_t> crc_frame() {
  // The whole frame is 17 + 9 + 2 = 28 bytes; the info field starts at index 17 and the CRC sits
  // at 26 and 27.
  std::vector<std::uint8_t> b(17, 0x55);
  for (char c : std::string("123456789"))
    b.push_back(static_cast<std::uint8_t>(c));
  b.push_back(0x31);
  b.push_back(0xC3);
  return b;
}

TEST(Crc16, CheckValueOfTheNineDigits) {
  std::uint16_t crc = 0;
  for (char c : std::string("123456789"))
    crc = crc16_update(crc, static_cast<std::uint8_t>(c));
  EXPECT_EQ(crc, 0x31C3);
  // A zero byte leaves a zero register at zero, so with this start value leading zero bytes do not
  // change a CRC.
  EXPECT_EQ(crc16_update(0, 0), 0);
}

// The eight bitwise steps of CRC-16/XMODEM, as the protocol defines them.
static std::uint16_t bitwise_crc_step(std::uint16_t crc, std::uint8_t byte) {
  // The byte enters at the top of the register, then each set bit shifted out folds in the
  // polynomial. For crc 0 and byte 0x01 the register is 0x0100, seven shifts make it 0x8000, and
  // the eighth gives 0x10000 ^ 0x1021, which the cast cuts to 0x1021.
  crc = static_cast<std::uint16_t>(crc ^ (byte << 8));
  for (int bit = 0; bit < 8; ++bit)
    crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021
                                                         : crc << 1);
  return crc;
}

TEST(Crc16, EveryRegisterAndByteStepsAsTheBitwiseDefinition) {
  // Mismatches are counted and asserted once, since the loops cover 65536 * 256 = 16777216 pairs.
  int wrong = 0;
  // The counter is wider than the register: a 16-bit one would wrap to 0 and never reach 0x10000.
  for (unsigned crc = 0; crc < 0x10000; ++crc)
    for (unsigned byte = 0; byte < 256; ++byte)
      if (crc16_update(static_cast<std::uint16_t>(crc),
                       static_cast<std::uint8_t>(byte)) !=
          bitwise_crc_step(static_cast<std::uint16_t>(crc),
                           static_cast<std::uint8_t>(byte)))
        ++wrong;
  EXPECT_EQ(wrong, 0);
  const std::uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(crc16_block(0, digits, 9), 0x31C3);
  // A length of 0 hands the starting register back unchanged.
  EXPECT_EQ(crc16_block(0x1234, digits, 0), 0x1234);
}

// The block runs eight bytes to a step and the rest one by one: every
// length across a few steps, from odd starting registers, against the
// bitwise steps.
TEST(Crc16, BlockOfEveryLengthMatchesTheBitwiseSteps) {
  std::vector<std::uint8_t> bytes(300);
  // 167 is odd, so the first 256 bytes are all different: 13, 180, 91 and so on, modulo 256.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 167 + 13);
  for (std::uint16_t start : {0x0000, 0xFFFF, 0x8C31}) {
    // Holds the bitwise CRC of the first n bytes. It grows by one byte after each comparison, so
    // the reference is not computed afresh for every length. At n = 300 there is no byte left to
    // add, hence the test below.
    std::uint16_t want = start;
    for (int n = 0; n <= static_cast<int>(bytes.size()); ++n) {
      ASSERT_EQ(crc16_block(start, bytes.data(), n), want)
          << "start " << start << " length " << n;
      if (n < static_cast<int>(bytes.size()))
        want = bitwise_crc_step(want, bytes[static_cast<std::size_t>(n)]);
    }
    // Not at the start of the buffer either.
    ASSERT_EQ(crc16_block(start, bytes.data() + 3, 61), [&] {
      // Covers indexes 3 to 63, the same 61 bytes the block gets: seven steps of eight and five
      // single bytes.
      std::uint16_t c = start;
      for (int i = 3; i < 64; ++i)
        c = bitwise_crc_step(c, bytes[static_cast<std::size_t>(i)]);
      return c;
    }());
  }
}

TEST(FrameCheckCrc, GoodFieldPassesAndEveryFlippedBitFails) {
  std::vector<std::uint8_t> b = crc_frame();
  EXPECT_EQ(frame_check_crc(b.data(), static_cast<int>(b.size())), 1);
  // Starts behind the header and runs through both CRC bytes, so 11 * 8 = 88 single-bit errors are
  // tried, each on a fresh copy.
  for (std::size_t i = 17; i < b.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      std::vector<std::uint8_t> bad = b;
      bad[i] = static_cast<std::uint8_t>(bad[i] ^ (1 << bit));
      ASSERT_EQ(frame_check_crc(bad.data(), static_cast<int>(bad.size())), 0)
          << "byte " << i << " bit " << bit;
    }
  }
}

TEST(FrameCheckCrc, HeaderIsNotCoveredAndShortFieldsFail) {
  std::vector<std::uint8_t> b = crc_frame();
  b[0] = 0x10;
  b[16] = 0xF0;  // PID
  EXPECT_EQ(frame_check_crc(b.data(), static_cast<int>(b.size())), 1);
  // A field of two zero bytes checks to 0 over its two "CRC" bytes: the
  // shortest field that can pass. One byte, or none, always fails.
  std::vector<std::uint8_t> two(17, 0);
  two.push_back(0);
  two.push_back(0);
  // The lengths count the 17 header bytes: 19 leaves a field of two, 18 of one and 17 of none.
  // With 0 the frame is shorter than its own header and must fail as well.
  EXPECT_EQ(frame_check_crc(two.data(), 19), 1);
  EXPECT_EQ(frame_check_crc(two.data(), 18), 0);
  EXPECT_EQ(frame_check_crc(two.data(), 17), 0);
  EXPECT_EQ(frame_check_crc(two.data(), 0), 0);
}

TEST(Queue, AppendPopKeepOrderAndEmptyPopLeavesTailNone) {
  frame_queue q{};
  record a{nullptr, 1}, b{nullptr, 2}, c{nullptr, 3};
  EXPECT_EQ(queue_pop(&q), nullptr);
  EXPECT_EQ(q.tail, nullptr);
  queue_append(&q, &a);
  queue_append(&q, &b);
  queue_append(&q, &c);
  EXPECT_EQ(ids_of(q), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(queue_count(&q), 3);
  EXPECT_EQ(q.tail, &c);
  EXPECT_EQ(c.link, nullptr);
  EXPECT_EQ(queue_pop(&q), &a);
  EXPECT_EQ(queue_pop(&q), &b);
  // Pops at the front leave tail alone until the last record goes; that pop has to clear both
  // ends.
  EXPECT_EQ(q.tail, &c);
  EXPECT_EQ(queue_pop(&q), &c);
  EXPECT_EQ(q.head, nullptr);
  EXPECT_EQ(q.tail, nullptr);
  EXPECT_EQ(queue_pop(&q), nullptr);
  EXPECT_EQ(queue_count(&q), 0);
}

TEST(Queue, PushFrontSetsBothEndsWhenEmptyOnlyHeadOtherwise) {
  frame_queue q{};
  record a{nullptr, 1}, b{nullptr, 2}, c{nullptr, 3};
  a.link = &c;  // stale link from an earlier queue must not leak in
  queue_push_front(&q, &a);
  EXPECT_EQ(q.head, &a);
  EXPECT_EQ(q.tail, &a);
  EXPECT_EQ(a.link, nullptr);
  // Appending here relies on the push into the empty queue having set tail to a. The later push of
  // c then moves only head.
  queue_append(&q, &b);
  queue_push_front(&q, &c);
  EXPECT_EQ(q.head, &c);
  EXPECT_EQ(q.tail, &b);
  EXPECT_EQ(ids_of(q), (std::vector<int>{3, 1, 2}));
}

TEST(Queue, InitEmptiesWithoutTouchingRecords) {
  frame_queue q{};
  record a{nullptr, 1};
  queue_append(&q, &a);
  // Record a lives on the stack, so this relies on queue_init dropping what is queued without
  // freeing it.
  queue_init(&q);
  EXPECT_EQ(q.head, nullptr);
  EXPECT_EQ(q.tail, nullptr);
}

// The ids double as indexes into the records that RemoveCases builds, so they must lie between 0
// and 3, and 0 must not appear in before.
struct remove_case {
  const char* what;
  std::vector<int> before;
  int remove;  // id to remove; 0 a record not in the queue
  std::vector<int> after;
};

TEST(Queue, RemoveCases) {
  const remove_case cases[] = {
      {"first", {1, 2, 3}, 1, {2, 3}},
      {"middle", {1, 2, 3}, 2, {1, 3}},
      {"last leaves tail on new last", {1, 2, 3}, 3, {1, 2}},
      {"only", {1}, 1, {}},
      {"not in queue", {1, 2}, 0, {1, 2}},
      {"from empty", {}, 0, {}},
  };
  for (const remove_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Sized once and not grown afterwards, because the queue holds pointers into the vector.
    std::vector<record> recs(4);
    for (int i = 0; i < 4; ++i) recs[i] = {nullptr, i};
    frame_queue q{};
    for (int id : c.before) queue_append(&q, &recs[id]);
    queue_remove(&q, &recs[c.remove]);
    EXPECT_EQ(ids_of(q), c.after);
    // back() on an empty vector is undefined, so an emptied queue takes its own branch. Otherwise,
    // after removing 3 from 1, 2, 3, tail must point to record 2 and that record's link must be
    // null.
    if (c.after.empty()) {
      EXPECT_EQ(q.tail, nullptr);
    } else {
      EXPECT_EQ(q.tail, &recs[c.after.back()]);
      EXPECT_EQ(recs[c.after.back()].link, nullptr);
    }
  }
}

TEST(QueueDeathTest, MissingQueueOrRecordStopsWithFixedLines) {
  frame_queue q{};
  record a{nullptr, 1};
  EXPECT_DEATH(queue_append(nullptr, &a),
               "^Assertion failed: 0, file pblib, line 30\n");
  // A missing record stops with the same line number as a missing queue.
  EXPECT_DEATH(queue_append(&q, nullptr), "file pblib, line 30\n");
  EXPECT_DEATH((void)queue_pop(nullptr),
               "^Assertion failed: 0, file pblib, line 65\n");
}

struct to_addr_case {
  const char* text;
  bytes7 bytes;
};

// Characters are stored shifted left by one: 'N' is 0x4E and becomes 0x9C, and unused places hold
// a blank, 0x20, as 0x40. The last byte is 0x60 plus twice the SSID, so 3 gives 0x66 and 15 gives
// 0x7E. A dot is stored as a blank.
TEST(CallsignToAddr, Cases) {
  const to_addr_case cases[] = {
      {"N0CALL", {0x9C, 0x60, 0x86, 0x82, 0x98, 0x98, 0x60}},
      {"N0CALL-3", {0x9C, 0x60, 0x86, 0x82, 0x98, 0x98, 0x66}},
      {"QST-1", {0xA2, 0xA6, 0xA8, 0x40, 0x40, 0x40, 0x62}},
      {"N0CALL-15", {0x9C, 0x60, 0x86, 0x82, 0x98, 0x98, 0x7E}},
      {"A.B", {0x82, 0x40, 0x84, 0x40, 0x40, 0x40, 0x60}},
      {"", {0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x60}},
      {"ab1", {0xC2, 0xC4, 0x62, 0x40, 0x40, 0x40, 0x60}},  // not upper-cased
  };
  for (const to_addr_case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(addr_of(c.text), c.bytes);
  }
}

// The hyphen and SSID do not use up the six places, so the nine characters of N0CALL-15 fit. The
// SSID has four bits: 16 shifted left would be 0x20 and run into the bits above it.
TEST(CallsignFits, SixPlacesAndSsidUpTo15) {
  const struct {
    const char* text;
    bool fits;
  } cases[] = {
      {"N0CALL", true},     {"N0CALL-15", true},  {"AB1CDE-3", true},
      {"QST-1", true},      {"A.B", true},        {"", true},
      {"N0CALLX", false},  // a seventh place would land in the SSID byte
      {"N0CALL-16", false}, {"N0CALL-99", false}, {"N0CALL-1X", false},
      {"N0-CALL", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(callsign_fits(c.text), c.fits);
  }
}

// Only bits 1 to 4 of the last byte give the SSID, so 0x7F reads as 15 and 0xE0 as 0. An SSID of 0
// adds no suffix. A blank ends the text, so the bytes made from "A.B" come back as "A".
TEST(AddrToCallsign, Cases) {
  const struct {
    bytes7 bytes;
    const char* text;
  } cases[] = {
      {{0x9C, 0x60, 0x86, 0x82, 0x98, 0x98, 0x66}, "N0CALL-3"},
      {{0x9C, 0x60, 0x86, 0x82, 0x98, 0x98, 0x60}, "N0CALL"},
      {{0x9C, 0x60, 0x86, 0x82, 0x98, 0x98, 0xE0}, "N0CALL"},
      {{0x9C, 0x60, 0x86, 0x82, 0x98, 0x98, 0x7F}, "N0CALL-15"},
      {{0xA2, 0xA6, 0xA8, 0x40, 0x40, 0x40, 0x62}, "QST-1"},
      {{0x82, 0x40, 0x84, 0x40, 0x40, 0x40, 0x60}, "A"},  // a blank ends it
      {{0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x00}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ax25_addr a = make_addr(c.bytes);
    char text[16];
    // Filled with 'x' so that a missing terminator shows up as extra characters in the comparison.
    std::memset(text, 'x', sizeof text);
    addr_to_callsign(&a, text);
    EXPECT_STREQ(text, c.text);
  }
}

TEST(AddrCompare, OnlyCallsignAndSsidCount) {
  const bytes7 base = addr_of("QST-1");  // SSID octet 0x62
  auto with_octet = [&](std::uint8_t o) {
    bytes7 b = base;
    b[6] = o;
    return make_addr(b);
  };
  ax25_addr a = make_addr(base);
  // These octets differ only outside bits 1 to 4: each one masked with 0x1E is 0x02, which is SSID
  // 1. The 0x64 below gives 0x04, SSID 2.
  for (int same : {0x62, 0xE2, 0x63, 0x02, 0xE3}) {
    ax25_addr b = with_octet(static_cast<std::uint8_t>(same));
    EXPECT_EQ(addr_compare(&a, &b), 0) << std::hex << same;
  }
  ax25_addr other_ssid = with_octet(0x64);
  EXPECT_EQ(addr_compare(&a, &other_ssid), -1);
  // Bit 0 of a callsign byte does not count; the others do.
  bytes7 b0 = base;
  b0[2] |= 0x01;
  ax25_addr low_bit = make_addr(b0);
  EXPECT_EQ(addr_compare(&a, &low_bit), 0);
  ax25_addr other = make_addr(addr_of("QSU-1"));
  EXPECT_EQ(addr_compare(&a, &other), -1);
  // The fourth place is '1' here and a blank in a, so padding places take part in the comparison.
  ax25_addr last_place = make_addr(addr_of("QST1-1"));
  EXPECT_EQ(addr_compare(&a, &last_place), -1);
}

// Callsign bytes lose bit 0, so 0x9D becomes 0x9C, and the last byte keeps bits 1 to 4: 0xE7 &
// 0x1E is 0x06. The copy therefore differs from callsign_to_addr, which gives 0x66 for the same
// address, yet addr_compare finds it equal to its source because it ignores the bits dropped here.
TEST(AddrCopy, KeepsOnlyCallsignAndSsidBits) {
  ax25_addr src = make_addr({0x9D, 0x61, 0x87, 0x83, 0x99, 0x99, 0xE7});
  ax25_addr dst{};
  addr_copy(&dst, &src);
  const bytes7 want = {0x9C, 0x60, 0x86, 0x82, 0x98, 0x98, 0x06};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(dst.b[i], want[i]) << i;
  EXPECT_EQ(addr_compare(&dst, &src), 0);
}
