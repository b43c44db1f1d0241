// tests/broadcast/plrdirf_test.cpp: the directory table, the numbered
// header files and pfhdir.hol.
#include "broadcast/plrdirf.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "tests/broadcast/bcast_fixture.h"

namespace {

constexpr std::uint32_t top = 0xFFFFFFFFu;

int add(const byte_vector& h) {
  return dir_add_pfh(h.data(), static_cast<int>(h.size()));
}

std::string pb_name(int n) {
  char name[32];
  std::snprintf(name, sizeof name, "PB__%04d.PFH", n);
  return name;
}

// A header of exactly `size` bytes (padded with a title).
byte_vector header_sized(std::uint32_t id, std::size_t size) {
  const std::size_t base = header_of(pacsat_file(id, 1, id, "")).size();
  const byte_vector h =
      header_of(pacsat_file(id, 1, id, std::string(size - base - 3, 'x')));
  EXPECT_EQ(h.size(), size);
  return h;
}

struct PlrdirfTest : BroadcastTest {};

TEST_F(PlrdirfTest, AddFindGet) {
  const byte_vector h = header_of(pacsat_file(0x77, 5, 1234));
  EXPECT_EQ(add(h), dir_added);
  EXPECT_EQ(add(header_of(pacsat_file(0x78, 5, 1235))), dir_added);
  EXPECT_EQ(add(h), dir_known);  // heard again: one entry per file
  EXPECT_EQ(dir_count(), 2);
  EXPECT_EQ(dir_find(0x77), 0);
  EXPECT_EQ(dir_find(0x78), 1);
  EXPECT_EQ(dir_find(0x79), -1);
  dir_entry e;
  dir_get(1, &e);
  EXPECT_EQ(e.file_id, 0x78u);
  EXPECT_EQ(e.upload_time, 1235u);
  EXPECT_EQ(e.pfh_length, h.size());
}

// A re-issued file: the newest header by upload time takes the entry's
// place (its index stays); an older one heard later changes nothing.
TEST_F(PlrdirfTest, NewestVersionOfAFileNumberIsKept) {
  const byte_vector v1 = header_of(pacsat_file(0x373, 150, 1000));
  const byte_vector v2 = header_of(pacsat_file(0x373, 360, 2000, "longer"));
  const byte_vector v3 = header_of(pacsat_file(0x373, 1760, 3000, "longest"));
  EXPECT_EQ(add(v1), dir_added);
  EXPECT_EQ(add(header_of(pacsat_file(0x374, 5, 1500))), dir_added);
  EXPECT_EQ(add(v3), dir_replaced);
  EXPECT_EQ(add(v2), dir_known);
  EXPECT_EQ(dir_count(), 2);
  ASSERT_EQ(dir_find(0x373), 0);
  dir_entry e;
  dir_get(0, &e);
  EXPECT_EQ(e.upload_time, 3000u);
  EXPECT_EQ(byte_vector(e.pfh, e.pfh + e.pfh_length), v3);
  // Every version stored by an earlier layout: the newest is loaded.
  plrdirf_test_reset();
  write_file(pb_name(0), bytes_text(v3) + bytes_text(v1));
  write_file(pb_name(1), bytes_text(v2));
  {
    stdout_capture quiet;
    dir_load();
    dir_save();
  }
  EXPECT_EQ(dir_count(), 1);
  EXPECT_EQ(read_file(pb_name(0)), bytes_text(v3));
  EXPECT_FALSE(file_exists(pb_name(1).c_str()));
}

TEST_F(PlrdirfTest, AddRefusesBadHeadersAndWhatCannotBeStored) {
  byte_vector bad = header_of(pacsat_file(1, 5));
  bad[8] ^= 1;
  {
    stdout_capture out;
    EXPECT_EQ(add(bad), dir_bad_header);
    EXPECT_EQ(out.text(), "Error: PFH error[4]\n");
  }
  // No fixed count: far more than the 2000 entries of a fixed table.
  for (std::uint32_t i = 0; i < 5000; ++i)
    ASSERT_EQ(add(header_of(pacsat_file(i + 1, 1))), dir_added);
  EXPECT_EQ(dir_count(), 5000);
  // Only what the header files cannot hold is refused, with a word.
  const byte_vector h = header_of(pacsat_file(6000, 1));
  std::uint64_t held = 0;
  for (int i = 0; i < dir_count(); ++i) {
    dir_entry e;
    dir_get(i, &e);
    held += e.pfh_length;
  }
  plrdirf_test_set_byte_limit(held + h.size() - 1);
  stdout_capture out;
  EXPECT_EQ(add(h), dir_refused);
  EXPECT_EQ(out.text(), "Error: dir entry full\n");
  EXPECT_EQ(dir_count(), 5000);
  EXPECT_EQ(dir_find(6000), -1);
}

TEST_F(PlrdirfTest, EmptyStartWritesFromFileZero) {
  {
    stdout_capture out;
    dir_load();
    EXPECT_EQ(out.text(), "");
  }
  EXPECT_EQ(holes_of(&dir_holes), (ranges{{0, top}}));
  add(header_of(pacsat_file(1, 5)));
  holes_remove_range(&dir_holes, 0, 100);
  stdout_capture out;
  dir_save();
  EXPECT_EQ(out.text(), "Write dir file[PB__0000.PFH]\n");
  EXPECT_EQ(read_file("PB__0000.PFH"),
            bytes_text(header_of(pacsat_file(1, 5))));
  EXPECT_EQ(read_file("pfhdir.hol"),
            "0 pfh header received\r\n0 pfh file length\r\n1 holes\r\n"
            "100, 4294967295\r\n");
}

// Every header file is loaded, not only the last three: what pfhdir.hol
// says was heard is all in the directory.
TEST_F(PlrdirfTest, LoadsEveryFileAndWritesFromTheFirst) {
  for (int n = 0; n <= 7; ++n)
    write_file(pb_name(n), bytes_text(header_of(pacsat_file(0x100 + n, 3))));
  {
    stdout_capture out;
    dir_load();
    EXPECT_EQ(
        out.text(),
        "[PB__0000.PFH]\r[PB__0001.PFH]\r[PB__0002.PFH]\r[PB__0003.PFH]\r"
        "[PB__0004.PFH]\r[PB__0005.PFH]\r[PB__0006.PFH]\r[PB__0007.PFH]\r"
        "\nLoading dir file[PB__0000.PFH]\nLoading dir file[PB__0001.PFH]\n"
        "Loading dir file[PB__0002.PFH]\nLoading dir file[PB__0003.PFH]\n"
        "Loading dir file[PB__0004.PFH]\nLoading dir file[PB__0005.PFH]\n"
        "Loading dir file[PB__0006.PFH]\nLoading dir file[PB__0007.PFH]\n");
  }
  EXPECT_EQ(dir_count(), 8);
  EXPECT_EQ(dir_find(0x105), 5);
  stdout_capture out;
  dir_save();
  EXPECT_EQ(out.text(), "Write dir file[PB__0000.PFH]\n");
}

// A gap among the numbers is reported; writing starts again at PB__0000.PFH
// and the files the new layout does not use go.
TEST_F(PlrdirfTest, MissingFileBetweenOthers) {
  write_file(pb_name(1), bytes_text(header_of(pacsat_file(0x9, 3))));
  write_file(pb_name(3), bytes_text(header_of(pacsat_file(0xa, 3))));
  {
    stdout_capture out;
    dir_load();
    EXPECT_EQ(
        out.text(),
        "[PB__0001.PFH]\r[PB__0003.PFH]\r\nLoading dir file[PB__0001.PFH]\n"
        "Error: dir file not found.[PB__0002.PFH]\n"
        "Loading dir file[PB__0003.PFH]\n");
  }
  EXPECT_EQ(dir_count(), 2);
  stdout_capture out;
  dir_save();
  EXPECT_EQ(out.text(), "Write dir file[PB__0000.PFH]\n");
  EXPECT_FALSE(file_exists(pb_name(1).c_str()));
  EXPECT_FALSE(file_exists(pb_name(3).c_str()));
}

// A large directory: every entry survives a save and a load, laid out in
// files of about 25,000 bytes.
TEST_F(PlrdirfTest, TwentyThousandEntriesSurviveARestart) {
  constexpr std::uint32_t n = 20000;
  for (std::uint32_t i = 1; i <= n; ++i)
    ASSERT_EQ(add(header_of(pacsat_file(i, 1, 1000 + i, "entry"))), dir_added);
  {
    stdout_capture quiet;
    dir_save();
  }
  plrdirf_test_reset();
  {
    stdout_capture quiet;
    dir_load();
  }
  ASSERT_EQ(dir_count(), static_cast<int>(n));
  for (std::uint32_t i = 1; i <= n; i += 997) {
    SCOPED_TRACE(i);
    ASSERT_EQ(dir_find(i), static_cast<int>(i - 1));
    dir_entry e;
    dir_get(dir_find(i), &e);
    EXPECT_EQ(e.upload_time, 1000 + i);
  }
}

TEST_F(PlrdirfTest, BadHeaderInAFileIsSkipped) {
  byte_vector bad = header_of(pacsat_file(2, 3));
  bad[8] ^= 1;
  write_file(pb_name(0), bytes_text(header_of(pacsat_file(1, 3))) +
                             bytes_text(bad) +
                             bytes_text(header_of(pacsat_file(3, 3))));
  stdout_capture out;
  dir_load();
  EXPECT_EQ(out.text(),
            "[PB__0000.PFH]\r\nLoading dir file[PB__0000.PFH]\n"
            "Error: PFH error[4]\n");
  EXPECT_EQ(dir_count(), 2);
  EXPECT_EQ(dir_find(3), 1);
}

TEST_F(PlrdirfTest, OverlongAndCutHeadersAreDropped) {
  // 1100 bytes of items that never end: dropped at 1024 bytes, and reading
  // goes on from there; a header cut by the end of the file is dropped.
  byte_vector junk{0xAA, 0x55};
  while (junk.size() < 1100) junk.insert(junk.end(), {0x30, 0x00, 0x00});
  const byte_vector good = header_of(pacsat_file(7, 3));
  byte_vector content = junk;
  content.resize(1024);
  content.insert(content.end(), good.begin(), good.end());
  content.insert(content.end(), good.begin(), good.end() - 4);
  write_file(pb_name(0), bytes_text(content));
  stdout_capture out;
  dir_load();
  EXPECT_EQ(dir_count(), 1);
  EXPECT_EQ(dir_find(7), 0);
}

TEST_F(PlrdirfTest, SaveSplitsFilesAfterTheLimit) {
  // 200-byte headers go 126 to a file: the limit is tested before each.
  for (std::uint32_t i = 0; i < 130; ++i) add(header_sized(i + 1, 200));
  stdout_capture out;
  dir_save();
  EXPECT_EQ(out.text(),
            "Write dir file[PB__0000.PFH]\nWrite dir file[PB__0001.PFH]\n");
  EXPECT_EQ(read_file(pb_name(0)).size(), 126u * 200);
  EXPECT_EQ(read_file(pb_name(1)).size(), 4u * 200);
  // And they load back in order.
  plrdirf_test_reset();
  stdout_capture quiet;
  dir_load();
  EXPECT_EQ(dir_count(), 130);
  EXPECT_EQ(dir_find(127), 126);
}

TEST_F(PlrdirfTest, PfhdirHolRoundTrip) {
  holes_remove_range(&dir_holes, 100, 50);
  add(header_of(pacsat_file(1, 5)));
  {
    stdout_capture quiet;
    dir_save();
  }
  plrdirf_test_reset();
  holes_test_reset();
  stdout_capture quiet;
  dir_load();
  EXPECT_EQ(holes_of(&dir_holes), (ranges{{0, 99}, {150, top}}));
}

TEST_F(PlrdirfTest, FullDiskKeepsOldFilesAndPfhdirHol) {
  write_file("pfhdir.hol", "old");
  write_file(pb_name(0), "old");
  add(header_of(pacsat_file(1, 5)));
  add(header_of(pacsat_file(2, 5)));
  holes_remove_range(&dir_holes, 0, 10);
  std::string text;
  {
    stdout_capture out;
    file_size_limit limit(150);
    dir_save();
    text = out.text();
  }
  EXPECT_EQ(text,
            "Write dir file[PB__0000.PFH]\nError: PB__0000.PFH write error\n");
  EXPECT_EQ(read_file(pb_name(0)), "old");
  // The heard ranges are not saved without the headers they vouch for.
  EXPECT_EQ(read_file("pfhdir.hol"), "old");
  EXPECT_FALSE(file_exists("PB__0000.PFH.tmp"));
}

// A header file that cannot be created (a read-only folder) stops the save
// with its error, once however often it is tried, and the program goes on.
TEST_F(PlrdirfTest, HeaderFileThatCannotBeCreated) {
  add(header_of(pacsat_file(1, 5)));
  ASSERT_EQ(std::system("mkdir PB__0000.PFH.tmp"), 0);
  std::string text;
  {
    stdout_capture out;
    dir_save();
    EXPECT_FALSE(dir_checkpoint());
    text = out.text();
  }
  EXPECT_EQ(text,
            "Write dir file[PB__0000.PFH]\nError: PB__0000.PFH write error\n");
  EXPECT_FALSE(file_exists("pfhdir.hol"));
  EXPECT_TRUE(dir_changed());
  ASSERT_EQ(std::system("rmdir PB__0000.PFH.tmp"), 0);
  {
    stdout_capture out;
    EXPECT_TRUE(dir_checkpoint());
    text = out.text();
  }
  EXPECT_EQ(text, "PB__0000.PFH written again; 1 more errors were not shown\n");
  EXPECT_FALSE(dir_changed());
  EXPECT_EQ(read_file(pb_name(0)), bytes_text(header_of(pacsat_file(1, 5))));
}

// Files of an earlier, longer layout are removed after a save, and a header
// stored twice is loaded once: the directory does not grow run after run.
TEST_F(PlrdirfTest, StaleHigherFilesGoAndDuplicatesLoadOnce) {
  const std::string a = bytes_text(header_of(pacsat_file(1, 5)));
  const std::string b = bytes_text(header_of(pacsat_file(2, 5)));
  write_file(pb_name(0), a);
  write_file(pb_name(1), a + b);
  write_file(pb_name(2), b);
  {
    stdout_capture quiet;
    dir_load();
  }
  EXPECT_EQ(dir_count(), 2);
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    {
      stdout_capture quiet;
      dir_save();
    }
    EXPECT_EQ(read_file(pb_name(0)), a + b);
    EXPECT_FALSE(file_exists(pb_name(1).c_str()));
    EXPECT_FALSE(file_exists(pb_name(2).c_str()));
    plrdirf_test_reset();
    stdout_capture quiet;
    dir_load();
    EXPECT_EQ(dir_count(), 2);
  }
}

// A folder copied from a FAT disk holds its header files in lower case: they
// are opened by the name found, and nothing is written beside them.
TEST_F(PlrdirfTest, HeaderFileInLowerCase) {
  write_file("pb__0000.pfh", bytes_text(header_of(pacsat_file(3, 5))));
  std::string text;
  {
    stdout_capture out;
    dir_load();
    text = out.text();
  }
  EXPECT_EQ(text, "[PB__0000.PFH]\r\nLoading dir file[PB__0000.PFH]\n");
  EXPECT_EQ(dir_count(), 1);
}

}  // namespace
