// tests/broadcast/holes_test.cpp: range removal and overlap, merging ranges
// back, the .hol text files and the percent received.
#include "broadcast/holes.h"

#include <gtest/gtest.h>

#include "tests/broadcast/bcast_fixture.h"

namespace {

// Checks a list of missing byte ranges, held as inclusive first and last positions, mostly through
// tables of cases: a row builds a list with make_holes, applies an operation and compares what is
// left with the expected ranges. The .hol tests compare the exact text from holes_write and what
// holes_read rebuilds from text. The closing tests hold the running missing_bytes count against a
// walk of the list and check the percentage from rcvd_percent. top is the highest 32-bit position,
// so a hole that ends there is open.
constexpr std::uint32_t top = 0xFFFFFFFFu;

struct remove_case {
  const char* what;
  ranges before;
  std::uint32_t offset, length;
  // In the rows below, 0 means nothing was removed, 1 that holes remain after a removal, and 2
  // that the removal emptied the list.
  int result;
  ranges after;
};

// A removal covers offset to offset + length - 1. Offset 5 with length 20 is 5 to 24, so {0, 9}
// keeps 0 to 4 and {20, 29} keeps 25 to 29. Near 2^32 the end must not wrap: 0xFFFFFF00 + 0x100 is
// 0 in 32 bits, yet the hole still has to be cut back to 0xFFFFFEFF.
const remove_case remove_cases[] = {
    {"open hole", {{0, top}}, 0, 100, 1, {{100, top}}},
    {"spans two holes", {{0, 9}, {20, 29}}, 5, 20, 1, {{0, 4}, {25, 29}}},
    {"whole hole", {{10, 19}}, 10, 10, 2, {}},
    {"already received", {{10, 19}}, 0, 10, 0, {{10, 19}}},
    {"splits one hole", {{10, 19}}, 12, 2, 1, {{10, 11}, {14, 19}}},
    {"length zero", {{10, 19}}, 12, 0, 0, {{10, 19}}},
    {"covers several", {{0, 9}, {20, 29}, {40, 49}}, 0, 45, 1, {{45, 49}}},
    {"covers all", {{3, 9}, {20, 29}}, 0, 100, 2, {}},
    {"trims the end", {{10, 19}}, 15, 10, 1, {{10, 14}}},
    {"trims the start", {{10, 19}}, 5, 10, 1, {{15, 19}}},
    {"end at 2^32", {{10, top}}, 0xFFFFFF00u, 0x100, 1, {{10, 0xFFFFFEFFu}}},
    {"end past 2^32", {{10, top}}, 0xFFFFFF00u, 0x200, 1, {{10, 0xFFFFFEFFu}}},
    {"last position", {{0, top}}, top, 1, 1, {{0, top - 1}}},
};

TEST(HolesRemoveRange, Cases) {
  for (const remove_case& c : remove_cases) {
    SCOPED_TRACE(c.what);
    holes_record* r = make_holes(c.before);
    EXPECT_EQ(holes_remove_range(r, c.offset, c.length), c.result);
    EXPECT_EQ(holes_of(r), c.after);
    EXPECT_EQ(r->holes_count, static_cast<int>(c.after.size()));
    // The tail stays right: appending lands after the last hole.
    holes_append(r, top, top);
    // Appending does not merge: in the first row the list is {100, top}, and the overlapping {top,
    // top} must still come out as a separate last entry. No row's expected list ends in this pair,
    // so a lost append cannot pass.
    EXPECT_EQ(holes_of(r).back(), std::make_pair(top, top));
    holes_free(r);
  }
}

struct overlap_case {
  const char* what;
  ranges holes;
  std::uint32_t offset, length;
  bool overlaps;
};

// Both edges are tested to the byte: offset 5 with length 6 reaches 10 and touches {10, 19}, while
// length 5 stops at 9 and does not.
const overlap_case overlap_cases[] = {
    {"last byte", {{10, 19}}, 19, 1, true},
    {"reaches the first byte", {{10, 19}}, 5, 6, true},
    {"ends before", {{10, 19}}, 5, 5, false},
    {"after", {{10, 19}}, 20, 100, false},
    {"second hole", {{0, 4}, {10, 19}}, 6, 5, true},
    {"range to 2^32", {{top, top}}, 0xFFFFFF00u, 0x100, true},
    {"no holes", {}, 0, top, false},
};

TEST(HolesOverlap, Cases) {
  for (const overlap_case& c : overlap_cases) {
    SCOPED_TRACE(c.what);
    holes_record* r = make_holes(c.holes);
    EXPECT_EQ(holes_overlap(r, c.offset, c.length), c.overlaps);
    holes_free(r);
  }
}

struct add_case {
  const char* what;
  ranges before;
  // Both ends are inclusive here, unlike the offset and length of the removal and overlap cases.
  std::uint32_t first, last;
  ranges after;
};

// Adjacent ranges join as well as overlapping ones: 5 to 9 follows 4 and precedes 10, so {0, 4}
// and {10, 19} become {0, 19}. In the row ending at top, last + 1 would wrap to 0 in 32 bits,
// which must not make the range look adjacent to {0, 9}.
const add_case add_cases[] = {
    {"into empty", {}, 5, 9, {{5, 9}}},
    {"before all", {{20, 29}}, 5, 9, {{5, 9}, {20, 29}}},
    {"between", {{0, 4}, {20, 29}}, 10, 12, {{0, 4}, {10, 12}, {20, 29}}},
    {"touching joins", {{0, 4}, {10, 19}}, 5, 9, {{0, 19}}},
    {"swallows several", {{0, 4}, {10, 19}, {30, 39}}, 3, 35, {{0, 39}}},
    {"to the top", {{0, 9}}, 100, top, {{0, 9}, {100, top}}},
    {"inside one", {{0, 99}}, 10, 20, {{0, 99}}},
};

TEST(HolesAddRange, KeepsHolesAscendingAndDisjoint) {
  for (const add_case& c : add_cases) {
    SCOPED_TRACE(c.what);
    holes_record* r = make_holes(c.before);
    EXPECT_TRUE(holes_add_range(r, c.first, c.last));
    EXPECT_EQ(holes_of(r), c.after);
    EXPECT_EQ(r->holes_count, static_cast<int>(c.after.size()));
    holes_free(r);
  }
}

TEST(HolesCutAt, DropsAndTrimsAtTheEnd) {
  holes_record* r = make_holes({{0, 9}, {50, 199}, {200, top}});
  // Positions from 100 up go: {50, 199} is trimmed to end at 99 and {200, top} is dropped whole.
  holes_cut_at(r, 100);
  EXPECT_EQ(holes_of(r), (ranges{{0, 9}, {50, 99}}));
  EXPECT_EQ(r->holes_count, 2);
  holes_free(r);
}

TEST(HolesDropFirstFrom, OnlyTheFirstHoleAtOrBeyond) {
  holes_record* r = make_holes({{0, 199}, {250, 499}, {600, 700}});
  // A hole that starts exactly at the given position counts, and it is removed whole; {600, 700}
  // further on stays.
  EXPECT_TRUE(holes_drop_first_from(r, 250));
  EXPECT_EQ(holes_of(r), (ranges{{0, 199}, {600, 700}}));
  EXPECT_EQ(r->holes_count, 2);
  EXPECT_FALSE(holes_drop_first_from(r, 701));
  holes_free(r);
}

TEST(DirHoles, StartsAsOneOpenHole) {
  // dir_holes is shared by the whole program, so it is reset before use and again at the end to
  // leave no removed range behind.
  holes_test_reset();
  EXPECT_EQ(holes_of(&dir_holes), (ranges{{0, top}}));
  EXPECT_EQ(dir_holes.holes_count, 1);
  EXPECT_EQ(holes_remove_range(&dir_holes, 0, 100), 1);
  EXPECT_EQ(holes_of(&dir_holes), (ranges{{100, top}}));
  holes_test_reset();
  EXPECT_EQ(holes_of(&dir_holes), (ranges{{0, top}}));
}

struct HolFileTest : BroadcastTest {};

TEST_F(HolFileTest, WritesTheExactTextWithCrLf) {
  holes_record* r = make_holes({{1024, 2047}, {4096, top}});
  const hol_facts facts{1, 8192};
  EXPECT_EQ(holes_write(r, "1a2b.hol", facts), 2);
  EXPECT_EQ(read_file("1a2b.hol"),
            "1 pfh header received\r\n8192 pfh file length\r\n2 holes\r\n"
            "1024, 2047\r\n4096, 4294967295\r\n");
  // Writing empties the list but leaves the count as it was.
  EXPECT_TRUE(holes_of(r).empty());
  EXPECT_EQ(r->holes_count, 2);
  holes_free(r);
}

TEST_F(HolFileTest, RoundTrip) {
  holes_record* r = make_holes({{0, 9}, {300, 399}, {70000, 80000}});
  const hol_facts facts{0, 80001};
  ASSERT_EQ(holes_write(r, "x.hol", facts), 3);
  holes_free(r);
  holes_record* back = holes_new();
  // The starting values differ from the 0 and 80001 that were written, so the checks below pass
  // only if the read sets both fields.
  hol_facts read{1, 5};
  EXPECT_EQ(holes_read(back, "x.hol", &read), 3);
  EXPECT_EQ(holes_of(back), (ranges{{0, 9}, {300, 399}, {70000, 80000}}));
  EXPECT_EQ(read.file_length, 80001u);
  EXPECT_EQ(read.pfh_received, 0);
  holes_free(back);
}

struct read_case {
  const char* what;
  const char* text;
  int result;
  std::uint8_t pfh_received;
  std::uint32_t file_length;
  ranges holes;
};

// Only the leading numbers of the first three lines matter, and the stated hole count does not
// bind the result: one row announces 9 but yields 1. In the last row 5 to 22 bridges {0, 9} and
// {20, 29} into {0, 29}. The literal after \x1A is split because the hex escape would otherwise
// swallow the digit 5.
const read_case read_cases[] = {
    {"the format's example",
     "1 pfh header received\r\n2048 pfh file length\r\n1 holes\r\n"
     "1024, 2047\r\n",
     1,
     1,
     2048,
     {{1024, 2047}}},
    {"LF alone, tabs and spaces",
     "0 pfh header received\n99 pfh file length\n2 holes\n1,\t5\n 7 , 9\n",
     2,
     0,
     99,
     {{1, 5}, {7, 9}}},
    {"only the three first lines", "1 x\r\n10 y\r\n0 holes\r\n", 0, 1, 10, {}},
    {"one number, first above last, junk: skipped",
     "1\r\n100\r\n9\r\n5\r\n20, 10\r\nabc\r\n30, 40\r\n",
     1,
     1,
     100,
     {{30, 40}}},
    {"ctrl-Z ends the text",
     "0\r\n50\r\n2\r\n1, 2\r\n\x1A"
     "5, 6\r\n",
     1,
     0,
     50,
     {{1, 2}}},
    {"out of order lines are merged",
     "0\n0\n3\n20, 29\n0, 9\n5, 22\n",
     1,
     0,
     0,
     {{0, 29}}},
};

TEST_F(HolFileTest, ReadCases) {
  for (const read_case& c : read_cases) {
    SCOPED_TRACE(c.what);
    write_file("t.hol", c.text);
    holes_record* r = make_holes({{5, 6}});  // cleared by the read
    hol_facts facts{1, 77};                  // set by the read
    EXPECT_EQ(holes_read(r, "t.hol", &facts), c.result);
    EXPECT_EQ(facts.pfh_received, c.pfh_received);
    EXPECT_EQ(facts.file_length, c.file_length);
    EXPECT_EQ(holes_of(r), c.holes);
    EXPECT_EQ(r->holes_count, static_cast<int>(c.holes.size()));
    holes_free(r);
  }
}

TEST_F(HolFileTest, MissingFileIsOneOpenHole) {
  holes_record* r = holes_new();
  hol_facts facts{1, 5};
  // With no file, the read reports everything as missing: one hole, a return of 1, and the length
  // reset from 5 to 0.
  EXPECT_EQ(holes_read(r, "none.hol", &facts), 1);
  EXPECT_EQ(holes_of(r), (ranges{{0, top}}));
  EXPECT_EQ(facts.file_length, 0u);
  holes_free(r);
}

TEST_F(HolFileTest, FailedWriteKeepsTheOldFile) {
  write_file("k.hol", "old");
  // A directory in the way of the temporary file makes the write fail.
  ASSERT_EQ(std::system("mkdir k.hol.tmp"), 0);
  holes_record* r = make_holes({{1, 2}});
  EXPECT_EQ(holes_write(r, "k.hol"), -1);
  EXPECT_EQ(read_file("k.hol"), "old");
  holes_free(r);
}

struct percent_case {
  const char* what;
  std::uint32_t file_length;
  ranges holes;
  int percent;
  const char* text;
};

// A zero length gives 0 and "N/A" rather than a division by zero. Percentages round down: 1 byte
// of 3 is 33. In the large row, 50000000 * 100 exceeds 32 bits, so the product needs a wider type.
const percent_case percent_cases[] = {
    {"length unknown", 0, {{0, top}}, 0, "N/A"},
    {"half", 2048, {{1024, 2047}}, 50, "50%"},
    {"all", 100, {}, 100, "100%"},
    {"truncated", 3, {{0, 1}}, 33, "33%"},
    {"large file", 100000000, {{0, 49999999}}, 50, "50%"},
};

static std::uint64_t walked_missing(const holes_record* r) {
  std::uint64_t sum = 0;
  for (const void* p = r->holes.head; p != nullptr; p = queue_next(p)) {
    const hole* h = static_cast<const hole*>(p);
    // Widening comes before the arithmetic because {0, top} holds 2^32 bytes, which 32 bits would
    // turn into 0.
    sum += static_cast<std::uint64_t>(h->last) - h->first + 1;
  }
  return sum;
}

// The running count of missing bytes must follow every operation that
// changes the holes: a random mix of them, checked after each against a walk.
TEST(HolesMissingBytes, FollowsEveryOperation) {
  holes_record* r = make_holes({{0, top}});
  ASSERT_EQ(r->missing_bytes, std::uint64_t{1} << 32);
  // A fixed seed repeats the same sequence on every run, so a failing step number can be
  // reproduced.
  std::uint32_t seed = 12345;
  auto next = [&seed](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    // The low bits of a generator modulo 2^32 repeat with short periods, so the lowest eight are
    // dropped before the remainder is taken.
    return (seed >> 8) % n;
  };
  for (int step = 0; step < 20000; ++step) {
    // Positions below 5000 and sizes below 300 make the ranges collide often. Drawing a and b in
    // separate statements also fixes their order, which function arguments would not.
    const std::uint32_t a = next(5000);
    const std::uint32_t b = next(300);
    switch (next(4)) {
      case 0:
        holes_remove_range(r, a, b);
        break;
      case 1:
        holes_add_range(r, a, a + b);
        break;
      case 2:
        // Cutting discards everything above a, so it runs only about once in 50 draws to let the
        // list build up between cuts.
        if (next(50) == 0) holes_cut_at(r, a + 1);
        break;
      default:
        if (next(50) == 0) holes_drop_first_from(r, a);
        break;
    }
    ASSERT_EQ(r->missing_bytes, walked_missing(r)) << "step " << step;
  }
  holes_clear(r);
  EXPECT_EQ(r->missing_bytes, 0u);
  holes_free(r);
  // Comparing with a walk instead of a fixed number keeps this valid whatever holes earlier tests
  // left in dir_holes.
  EXPECT_EQ(dir_holes.missing_bytes, walked_missing(&dir_holes));
}

TEST(RcvdPercent, Cases) {
  for (const percent_case& c : percent_cases) {
    SCOPED_TRACE(c.what);
    holes_record* r = make_holes(c.holes);
    char text[8];
    EXPECT_EQ(rcvd_percent(r, c.file_length, text), c.percent);
    EXPECT_STREQ(text, c.text);
    holes_free(r);
  }
}

}  // namespace
