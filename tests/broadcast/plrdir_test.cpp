// tests/broadcast/plrdir_test.cpp: directory broadcasts: assembly of split
// headers, the heard ranges, the up-to-date test and the display lines.
#include "broadcast/plrdir.h"

#include <gtest/gtest.h>

#include "platform/console.h"
#include "settings/flags.h"
#include "testkit/terminal_safe.h"
#include "tests/broadcast/bcast_fixture.h"

namespace {

constexpr std::uint32_t top = 0xFFFFFFFFu;

struct PlrdirTest : BroadcastTest {
  // Sends one directory broadcast: bytes [offset, offset + n) of `header`.
  void send(std::uint32_t id, const byte_vector& header, std::uint32_t offset,
            std::uint32_t n, std::uint8_t flags, std::uint32_t t_old,
            std::uint32_t t_new) {
    dir_bcast_header h;
    h.flags = flags;
    h.file_id = id;
    h.offset = offset;
    h.t_old = t_old;
    h.t_new = t_new;
    const std::uint32_t end = std::min<std::uint32_t>(
        offset + n, static_cast<std::uint32_t>(header.size()));
    const byte_vector data = offset < end ? byte_vector(header.begin() + offset,
                                                        header.begin() + end)
                                          : byte_vector{};
    const byte_vector info = dir_bcast_info(h, data);
    dir_bcast_handle(info.data(), static_cast<int>(info.size()));
  }
  void send_whole(std::uint32_t id, const byte_vector& header,
                  std::uint32_t t_old, std::uint32_t t_new,
                  std::uint8_t extra_flags = 0) {
    send(id, header, 0, static_cast<std::uint32_t>(header.size()),
         DIR_FLAG_LAST | extra_flags, t_old, t_new);
  }
};

std::string size_line(std::uint32_t id, const byte_vector& file,
                      const char* title, const char* err = "") {
  char line[200];
  std::snprintf(line, sizeof line,
                "Dir %lx Size:%6ld Subject:%-25.25s To:%-6.6s From:%-6.6s%s\n",
                static_cast<unsigned long>(id), static_cast<long>(file.size()),
                title, "ALL", "AB1CD", err);
  return line;
}

TEST_F(PlrdirTest, WholeHeaderInOneBroadcast) {
  const byte_vector file = pacsat_file(0x855, 100, 500, "hello");
  const byte_vector header = header_of(file);
  stdout_capture out;
  send_whole(0x855, header, 100, 500);
  EXPECT_EQ(out.text(), size_line(0x855, file, "hello"));
  EXPECT_EQ(dir_count(), 1);
  EXPECT_EQ(dir_find(0x855), 0);
  EXPECT_EQ(holes_of(&dir_holes), (ranges{{0, 99}, {501, top}}));
  EXPECT_EQ(queue_count(&partial_pfh_list), 0);
}

TEST_F(PlrdirTest, TheHeardLineShowsEveryByteOfTheTextsNeverObeyed) {
  // Titles of every byte value but NUL (which ends a text item), in two
  // halves, and the crafted one of a screen clear and a window title.
  std::vector<std::string> titles(2);
  for (int b = 1; b < 256; ++b)
    titles[b < 0x80 ? 0 : 1] += static_cast<char>(b);
  titles.push_back("\x1b[2J\x1b]0;x\x07");
  for (const bool utf8 : {false, true}) {
    console_codeset_test_set(utf8 ? "UTF-8" : "ANSI_X3.4-1968");
    std::uint32_t id = 0x900;
    for (const std::string& title : titles) {
      SCOPED_TRACE(id);
      const byte_vector file = pacsat_file(id, 10, 1000 + id, title);
      stdout_capture out;
      send_whole(id, header_of(file), 1000 + id, 1000 + id);
      const std::string line = out.text();
      EXPECT_EQ(terminal_unsafe(line, utf8, "\n"), "");
      EXPECT_EQ(line.find('\n'), line.size() - 1);
      ++id;
    }
  }
  console_codeset_test_set("ANSI_X3.4-1968");
  const byte_vector file = pacsat_file(0x950, 10, 3000, titles[2]);
  stdout_capture out;
  send_whole(0x950, header_of(file), 3000, 3000);
  EXPECT_EQ(out.text(), size_line(0x950, file, "^[[2J^[]0;x^G"));
  console_codeset_test_set(nullptr);
}

TEST_F(PlrdirTest, VerboseAddsTheBroadcastLine) {
  settings.verbose = 1;
  const byte_vector file = pacsat_file(0x10, 5, 0, "t");
  const byte_vector header = header_of(file);
  stdout_capture out;
  send_whole(0x10, header, 0, 9);
  char line[160];
  std::snprintf(line, sizeof line,
                "Dir flags:20 file_id:10 offset:0 t_old:0 t_new:9 len:%d\n",
                static_cast<int>(header.size() + 17));
  EXPECT_EQ(out.text(), line + size_line(0x10, file, "t"));
}

TEST_F(PlrdirTest, TwoFragmentsSecondFirst) {
  const byte_vector file = pacsat_file(0x855, 10, 50, "two parts");
  const byte_vector header = header_of(file);
  const auto split = static_cast<std::uint32_t>(header.size() / 2);
  const auto rest = static_cast<std::uint32_t>(header.size()) - split;
  {
    stdout_capture out;
    send(0x855, header, split, rest, DIR_FLAG_LAST, 0, 50);
    EXPECT_EQ(out.text(), "Dir 855 heard. split PFH flags:20 offset:" +
                              std::to_string(split) + "\n");
  }
  ASSERT_EQ(queue_count(&partial_pfh_list), 1);
  const auto* r = static_cast<const pfh_assembly*>(partial_pfh_list.head);
  EXPECT_EQ(holes_of(r), (ranges{{0, split - 1}}));
  EXPECT_EQ(r->pfh_length, header.size());
  EXPECT_EQ(dir_count(), 0);
  // The same fragment again changes nothing but shows the line again.
  {
    stdout_capture out;
    send(0x855, header, split, rest, DIR_FLAG_LAST, 0, 50);
    EXPECT_EQ(out.text(), "Dir 855 heard. split PFH flags:20 offset:" +
                              std::to_string(split) + "\n");
  }
  EXPECT_EQ(holes_of(r), (ranges{{0, split - 1}}));
  // The first fragment completes it.
  stdout_capture out;
  send(0x855, header, 0, split, 0, 0, 50);
  EXPECT_EQ(out.text(), size_line(0x855, file, "two parts"));
  EXPECT_EQ(dir_count(), 1);
  EXPECT_EQ(queue_count(&partial_pfh_list), 0);
  EXPECT_EQ(holes_of(&dir_holes), (ranges{{51, top}}));
}

TEST_F(PlrdirTest, FourthAssemblyDropsTheOldest) {
  std::vector<byte_vector> headers;
  for (std::uint32_t id = 1; id <= 4; ++id) {
    headers.push_back(header_of(pacsat_file(id, 10, id * 10)));
    send(id, headers.back(), 0, 20, 0, id * 10, id * 10);  // first part only
  }
  EXPECT_EQ(queue_count(&partial_pfh_list), 3);
  EXPECT_EQ(pfh_assembly_find(1), nullptr);
  EXPECT_EQ(static_cast<pfh_assembly*>(partial_pfh_list.head)->file_id, 4u);
  // The rest of header 1 alone no longer completes it ...
  const auto len1 = static_cast<std::uint32_t>(headers[0].size());
  send(1, headers[0], 20, len1 - 20, DIR_FLAG_LAST, 10, 10);
  EXPECT_EQ(dir_count(), 0);
  // ... and its new record pushed out the oldest, header 2, in turn.
  EXPECT_EQ(pfh_assembly_find(2), nullptr);
  const auto len2 = static_cast<std::uint32_t>(headers[1].size());
  send(2, headers[1], 20, len2 - 20, DIR_FLAG_LAST, 20, 20);
  EXPECT_EQ(dir_count(), 0);
  EXPECT_EQ(pfh_assembly_find(3), nullptr);
  // Header 4 kept its first part throughout.
  send(4, headers[3], 20, static_cast<std::uint32_t>(headers[3].size()) - 20,
       DIR_FLAG_LAST, 40, 40);
  EXPECT_EQ(dir_count(), 1);
  EXPECT_EQ(dir_find(4), 0);
}

TEST_F(PlrdirTest, HeardRangeShowsOnlyTheHeardLine) {
  const byte_vector header = header_of(pacsat_file(0x20, 10, 100));
  send_whole(0x20, header, 0, 100);
  send(0x21, header, 0, 10, 0, 200, 300);  // a split header in progress
  stdout_capture out;
  send(0x21, header, 10, 10, 0, 50, 60);  // lies in heard time
  EXPECT_EQ(out.text(), "Dir 21 heard.\n");
  const auto* r = pfh_assembly_find(0x21);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(holes_of(r), (ranges{{10, 499}}));
}

TEST_F(PlrdirTest, UpToDateTest) {
  const byte_vector header = header_of(pacsat_file(0x30, 10, 100));
  send_whole(0x30, header, 0, 100);  // one hole left: [101, top]
  {
    stdout_capture out;
    send_whole(0x30, header, 0, 100, DIR_FLAG_NEWEST);
    EXPECT_EQ(out.text(), "Dir 30 heard.\nDirectory Up-To-Date\n");
  }
  EXPECT_TRUE(dir_up_to_date);
  // A new gap: the next broadcast withdraws it.
  const byte_vector h2 = header_of(pacsat_file(0x31, 10, 300));
  stdout_capture out;
  send_whole(0x31, h2, 300, 300, DIR_FLAG_NEWEST);
  EXPECT_EQ(out.text(),
            size_line(0x31, pacsat_file(0x31, 10, 300), "test file") +
                "Directory Up-To-Date OFF\n");
  EXPECT_FALSE(dir_up_to_date);
  EXPECT_EQ(dir_holes.holes_count, 2);
}

TEST_F(PlrdirTest, MonitorOffPrintsNothing) {
  monitor = 0;
  const byte_vector header = header_of(pacsat_file(0x30, 10, 100));
  stdout_capture out;
  send(0x30, header, 0, 10, 0, 0, 100);
  send_whole(0x30, header, 0, 100, DIR_FLAG_NEWEST);
  send_whole(0x30, header, 0, 100, DIR_FLAG_NEWEST);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(dir_count(), 1);
  EXPECT_TRUE(dir_up_to_date);
}

TEST_F(PlrdirTest, BadHeaderCountsAsHeard) {
  byte_vector header = header_of(pacsat_file(0x40, 10, 100, "x"));
  header[10] ^= 0xFF;  // breaks the checksum
  stdout_capture out;
  send_whole(0x40, header, 0, 100);
  const std::string text = out.text();
  EXPECT_NE(text.find(" Err\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Error: PFH error[4]\n"), std::string::npos) << text;
  EXPECT_EQ(dir_count(), 0);
  EXPECT_EQ(holes_of(&dir_holes), (ranges{{101, top}}));
}

TEST_F(PlrdirTest, ShortBroadcastAndOversizedFragment) {
  const byte_vector header = header_of(pacsat_file(0x50, 10, 100));
  stdout_capture out;
  const byte_vector short_info(16, 0);
  dir_bcast_handle(short_info.data(), 16);
  // A fragment reaching past byte 499 is cut: only [480, 499] is stored.
  send(0x50, byte_vector(600, 0x11), 480, 100, 0, 0, 100);
  EXPECT_EQ(out.text(), "Dir 50 heard. split PFH flags:00 offset:480\n");
  const auto* r = pfh_assembly_find(0x50);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(holes_of(r), (ranges{{0, 479}}));
  // One starting beyond the buffer stores nothing.
  send(0x50, byte_vector(700, 0x11), 600, 50, DIR_FLAG_LAST, 0, 100);
  EXPECT_EQ(holes_of(r), (ranges{{0, 479}}));
  EXPECT_EQ(r->pfh_length, 500);
}

TEST_F(PlrdirTest, AllBytesWithoutEndFlagUseTheHeadersOwnLength) {
  const byte_vector header = header_of(pacsat_file(0x60, 10, 100));
  byte_vector padded = header;
  padded.resize(500, 0xEE);
  send(0x60, padded, 0, 250, 0, 0, 100);
  send(0x60, padded, 250, 250, 0, 0, 100);
  ASSERT_EQ(dir_count(), 1);
  dir_entry e;
  dir_get(0, &e);
  EXPECT_EQ(e.pfh_length, header.size());
}

// Some satellites never flag the last fragment: a header that lies whole
// (terminator, good checksum) in the bytes received from 0 is complete,
// sent in one frame or in fragments; a prefix that is not whole waits.
TEST_F(PlrdirTest, HeaderWithoutTheLastFlagCompletesWhenWhole) {
  const byte_vector one = pacsat_file(0x70, 10, 100, "one frame");
  const byte_vector two = pacsat_file(0x71, 200, 300, "two fragments");
  const byte_vector h2 = header_of(two);
  const auto half = static_cast<std::uint32_t>(h2.size() / 2);
  stdout_capture out;
  send(0x70, header_of(one), 0, 500, 0, 0, 100);
  send(0x71, h2, 0, half, 0, 200, 300);
  EXPECT_EQ(dir_find(0x71), -1) << "half a header is not complete";
  send(0x71, h2, half, 500, 0, 200, 300);
  EXPECT_EQ(out.text(), size_line(0x70, one, "one frame") +
                            "Dir 71 heard. split PFH flags:00 offset:0\n" +
                            size_line(0x71, two, "two fragments"));
  EXPECT_EQ(dir_count(), 2);
  EXPECT_EQ(queue_count(&partial_pfh_list), 0);
  EXPECT_EQ(holes_of(&dir_holes), (ranges{{101, 199}, {301, top}}));
}

// A time line heard to its end has no hole left: nothing to ask for, so it
// is up to date without the newest flag, reported once.
TEST_F(PlrdirTest, TimeLineWithNoHoleLeftIsUpToDate) {
  const byte_vector a = header_of(pacsat_file(0x80, 10, 100));
  const byte_vector b = header_of(pacsat_file(0x81, 10, 200));
  send_whole(0x80, a, 0, 100);
  EXPECT_FALSE(dir_up_to_date);
  {
    stdout_capture out;
    send_whole(0x81, b, 101, top);
    const std::string text = out.text();
    EXPECT_NE(text.find("Directory Up-To-Date\n"), std::string::npos) << text;
  }
  EXPECT_EQ(dir_holes.holes_count, 0);
  EXPECT_TRUE(dir_up_to_date);
  stdout_capture out;
  send_whole(0x81, b, 101, top);
  EXPECT_EQ(out.text(), "Dir 81 heard.\n");
}

// A header the directory has no room for is not counted as heard: its range
// stays open, to be asked for again, and the directory is not declared up
// to date. A newer version of a file held takes the old one's entry.
TEST_F(PlrdirTest, RefusedHeaderLeavesItsRangeOpenAndNewerVersionReplaces) {
  const byte_vector a = header_of(pacsat_file(0x20, 5, 100, "a"));
  const byte_vector b = header_of(pacsat_file(0x21, 5, 200, "b"));
  {
    stdout_capture quiet;
    send_whole(0x20, a, 0, 100);
  }
  plrdirf_test_set_byte_limit(a.size() + b.size() - 1);
  std::string text;
  {
    stdout_capture out;
    send_whole(0x21, b, 101, 200, DIR_FLAG_NEWEST);
    text = out.text();
  }
  EXPECT_EQ(dir_find(0x21), -1);
  EXPECT_EQ(holes_of(&dir_holes), (ranges{{101, top}}));
  EXPECT_FALSE(dir_up_to_date);
  EXPECT_NE(text.find("Error: dir entry full\n"), std::string::npos);
  EXPECT_EQ(text.find("Directory Up-To-Date"), std::string::npos);
  plrdirf_test_set_byte_limit(0);
  const byte_vector a2 = header_of(pacsat_file(0x20, 50, 300, "a again"));
  {
    stdout_capture quiet;
    send_whole(0x20, a2, 201, 300);
  }
  EXPECT_EQ(dir_count(), 1);
  dir_entry e;
  dir_get(0, &e);
  EXPECT_EQ(e.upload_time, 300u);
  EXPECT_EQ(holes_of(&dir_holes), (ranges{{101, 200}, {301, top}}));
}

}  // namespace
