// tests/broadcast/slist_test.cpp: the selection list and slist.dat.
#include "broadcast/slist.h"

#include <gtest/gtest.h>

#include "tests/broadcast/bcast_fixture.h"
#include "tests/support/slist_file.h"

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

TEST_F(SlistTest, ReadsAtMostATableFull) {
  std::vector<slist_rec> recs;
  for (std::uint32_t i = 1; i <= 1200; ++i) recs.push_back({i, 2, i * 10});
  slist_file_write(recs);
  EXPECT_EQ(slist_read(), 1000);
  slist_rec r;
  slist_get(999, &r);
  EXPECT_EQ(r.file_id, 1000u);
  EXPECT_EQ(r.upload_time, 10000u);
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

TEST_F(SlistTest, FullTableReplacesLowestDownloaded) {
  fill(500, mark_auto, 1000);
  const slist_rec d1{900, mark_downloaded, 0};
  const slist_rec d2{300, mark_downloaded, 0};
  const slist_rec d3{300, mark_downloaded, 1};  // same id, later in the table
  slist_add(&d1);
  slist_add(&d2);
  slist_add(&d3);
  fill(497, mark_auto, 5000);
  ASSERT_EQ(slist_count(), 1000);
  const slist_rec n{42, mark_downloaded, 7};
  slist_add(&n);
  EXPECT_EQ(slist_count(), 1000);
  EXPECT_EQ(slist_find(42), 502);  // where the last of the two 300s was
  EXPECT_EQ(slist_find(300), 501);
  // A full table refuses a new mark.
  EXPECT_FALSE(slist_set_mark(77, mark_auto));
  EXPECT_EQ(slist_find(77), -1);
  EXPECT_TRUE(slist_set_mark(1000, mark_never));
}

TEST_F(SlistTest, FullTableWithoutDownloadedDropsTheRecord) {
  fill(1000, mark_auto);
  const slist_rec n{5000, mark_downloaded, 0};
  slist_add(&n);
  EXPECT_EQ(slist_find(5000), -1);
  EXPECT_EQ(slist_count(), 1000);
}

}  // namespace
