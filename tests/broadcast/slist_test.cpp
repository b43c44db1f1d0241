// tests/broadcast/slist_test.cpp: the selection list and slist.dat.
#include "broadcast/slist.h"

#include <gtest/gtest.h>

#include "testkit/slist_file.h"
#include "tests/broadcast/bcast_fixture.h"

namespace {

std::vector<std::uint32_t> ids_of(const std::vector<slist_rec>& v) {
  std::vector<std::uint32_t> ids;
  for (const slist_rec& r : v) ids.push_back(r.file_id);
  return ids;
}

void fill(int count, std::uint32_t mark, std::uint32_t first_id = 1) {
  for (int i = 0; i < count; ++i) {
    const slist_rec r{first_id + static_cast<std::uint32_t>(i), mark, 0};
    slist_add(&r);
  }
}

struct SlistTest : BroadcastTest {};

TEST_F(SlistTest, MissingFileReadsAsError) {
  EXPECT_EQ(slist_read(), -1);
  EXPECT_EQ(slist_count(), 0);
}

// The list has no fixed size: a long slist.dat is read whole and written
// back whole.
TEST_F(SlistTest, ReadsAndWritesEveryRecord) {
  std::vector<slist_rec> recs;
  for (std::uint32_t i = 1; i <= 30000; ++i) recs.push_back({i, 2, i * 10});
  slist_file_write(recs);
  EXPECT_EQ(slist_read(), 30000);
  slist_rec r;
  slist_get(29999, &r);
  EXPECT_EQ(r.file_id, 30000u);
  EXPECT_EQ(r.upload_time, 300000u);
  EXPECT_EQ(slist_find(25000), 24999);
  EXPECT_EQ(slist_write(), 30000);
  EXPECT_EQ(slist_file_read().size(), 30000u);
}

TEST_F(SlistTest, IdZeroAndShortRecordEndTheFile) {
  slist_file_write({{5, 2, 0}, {0, 2, 0}, {6, 2, 0}});
  EXPECT_EQ(slist_read(), 1);
  write_file("slist.dat",
             slist_record_bytes({5, 2, 0}) + std::string(11, '\x01'));
  EXPECT_EQ(slist_read(), 1);
}

TEST_F(SlistTest, WritesChoicesFirstThenDownloadedAndDropsTheRest) {
  const slist_rec recs[] = {
      {1, mark_downloaded, 11}, {2, mark_grab_all, 0},
      {3, mark_auto, 0},        {4, mark_not_on_satellite, 0},
      {5, mark_never, 0},       {6, mark_downloaded, 66},
      {7, mark_priority, 0},    {8, mark_downloaded | mark_auto, 0},
  };
  for (const slist_rec& r : recs) slist_add(&r);
  EXPECT_EQ(slist_write(), 6);
  const std::vector<slist_rec> on_disk = slist_file_read();
  // The record with both bits goes out once, with the choices.
  EXPECT_EQ(ids_of(on_disk), (std::vector<std::uint32_t>{3, 5, 7, 8, 1, 6}));
  EXPECT_EQ(on_disk[5].upload_time, 66u);
  // And it reads back as written.
  slist_test_reset();
  EXPECT_EQ(slist_read(), 6);
  EXPECT_EQ(slist_mark_of(6), mark_downloaded);
}

TEST_F(SlistTest, FailedWriteKeepsTheOldFile) {
  slist_file_write({{9, 2, 0}});
  fill(200, mark_auto, 100);
  int result = 0;
  {
    file_size_limit limit(100);  // below the 2,400 bytes to be written
    result = slist_write();
  }
  EXPECT_EQ(result, -1);
  EXPECT_EQ(read_file("slist.dat"), slist_record_bytes({9, 2, 0}));
}

TEST_F(SlistTest, FindMarkAndMarkOf) {
  slist_set_mark(10, mark_auto);
  slist_set_mark(20, mark_priority);
  EXPECT_EQ(slist_find_mark(mark_priority), 1);
  EXPECT_EQ(slist_find_mark(mark_auto), 0);
  EXPECT_EQ(slist_find_mark(mark_never), -1);
  EXPECT_EQ(slist_mark_of(20), mark_priority);
  EXPECT_EQ(slist_mark_of(30), 0);
  EXPECT_EQ(slist_find(30), -1);
  // A new mark replaces the old one whole.
  EXPECT_TRUE(slist_set_mark(20, mark_never));
  EXPECT_EQ(slist_mark_of(20), mark_never);
  EXPECT_EQ(slist_count(), 2);
  // Marking GrabAll keeps the record in the table, not on disk.
  EXPECT_TRUE(slist_set_mark(10, mark_grab_all));
  EXPECT_EQ(slist_find(10), 0);
  EXPECT_EQ(slist_write(), 1);
}

// Beyond what a fixed table held, a mark and a completion are kept; the
// first record of a file id is the one found, and the Priority and Auto
// lookups follow every change of a mark.
TEST_F(SlistTest, GrowsAndKeepsTheIndicesInStep) {
  fill(1500, mark_downloaded, 1000);
  const slist_rec twice{300, mark_downloaded, 1};
  slist_add(&twice);
  const slist_rec again{300, mark_auto, 2};
  slist_add(&again);
  EXPECT_EQ(slist_find(300), 1500);
  EXPECT_EQ(slist_find_mark(mark_auto), 1501);
  EXPECT_TRUE(slist_set_mark(77, mark_priority));
  EXPECT_EQ(slist_find(77), 1502);
  EXPECT_EQ(slist_find_mark(mark_priority), 1502);
  EXPECT_TRUE(slist_set_mark(1200, mark_priority));  // earlier in the table
  EXPECT_EQ(slist_find_mark(mark_priority), 200);
  EXPECT_TRUE(slist_set_mark(1200, mark_never));
  EXPECT_EQ(slist_find_mark(mark_priority), 1502);
  EXPECT_EQ(slist_find_mark(mark_never), 200);
  slist_rec other{88, mark_auto, 0};
  slist_put(1501, &other);  // the record of file 300 becomes file 88's
  EXPECT_EQ(slist_find(88), 1501);
  EXPECT_EQ(slist_find(300), 1500);
  EXPECT_EQ(slist_find_mark(mark_auto), 1501);
  EXPECT_EQ(slist_count(), 1503);
}

}  // namespace
