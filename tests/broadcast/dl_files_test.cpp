// tests/broadcast/dl_files_test.cpp: finished downloads on disk and their
// marks: found at start, set aside when a newer version is announced.
#include "broadcast/dl_files.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "tests/broadcast/bcast_fixture.h"

namespace {

struct DlFilesTest : BroadcastTest {};

slist_rec record_of(std::uint32_t id) {
  slist_rec r{0, 0, 0};
  const int i = slist_find(id);
  if (i >= 0) slist_get(i, &r);
  return r;
}

void add_to_directory(const byte_vector& file) {
  const byte_vector h = header_of(file);
  (void)printed([&] { dir_add_pfh(h.data(), static_cast<int>(h.size())); });
}

// Files finished before a stop whose marks were not saved: marked at the
// next start, unless the user chose Never; other names are left alone.
TEST_F(DlFilesTest, ReconcileMarksFinishedFilesOnDisk) {
  const byte_vector a = pacsat_file(0xa1, 50, 1111);
  const byte_vector b = pacsat_file(0xb2, 50, 2222);
  const byte_vector c = pacsat_file(0xc3, 50, 3333);
  write_file("a1.dl", bytes_text(a));                     // no record
  write_file("b2.dl", bytes_text(b));                     // marked Auto
  write_file("c3.dl", bytes_text(c));                     // marked Never
  write_file("d4.dl", "not a header");                    // unreadable
  write_file("e5.dl", bytes_text(pacsat_file(0xe6, 5)));  // another file's
  write_file("f7-1.dl", bytes_text(pacsat_file(0xf7, 5)));
  slist_set_mark(0xb2, mark_auto);
  slist_set_mark(0xc3, mark_never);
  const std::string out = printed([] { dl_files_reconcile(); });
  EXPECT_EQ(out,
            "Message a1 on disk: marked downloaded.\n"
            "Message b2 on disk: marked downloaded.\n");
  EXPECT_EQ(record_of(0xa1).mark, mark_downloaded);
  EXPECT_EQ(record_of(0xa1).upload_time, 1111u);
  EXPECT_EQ(record_of(0xb2).mark, mark_downloaded);
  EXPECT_EQ(record_of(0xb2).upload_time, 2222u);
  EXPECT_EQ(record_of(0xc3).mark, mark_never);
  for (std::uint32_t id : {0xd4u, 0xe5u, 0xf7u}) EXPECT_EQ(slist_find(id), -1);
  EXPECT_EQ(printed([] { dl_files_reconcile(); }), "");
}

// A newer header of a downloaded file: the copy on disk is set aside under
// its version's name and the file is no longer downloaded; the same
// version, or an older one, changes nothing.
TEST_F(DlFilesTest, NewerVersionSetsTheDownloadAside) {
  const byte_vector v1 = pacsat_file(0x373, 150, 86400 + 3661);
  const byte_vector v2 = pacsat_file(0x373, 360, 2 * 86400);
  write_file("373.dl", bytes_text(v1));
  const slist_rec done{0x373, mark_downloaded, 86400 + 3661};
  slist_add(&done);
  add_to_directory(v1);
  EXPECT_EQ(printed([] { dl_files_header_taken(0x373); }), "");
  EXPECT_EQ(record_of(0x373).mark, mark_downloaded);
  add_to_directory(v2);
  rcvd_table_set(0x373, 40);
  EXPECT_EQ(printed([] { dl_files_header_taken(0x373); }),
            "Message 373 has a newer version: 373.dl kept as "
            "373-19700102-010101.dl.\n");
  EXPECT_FALSE(file_exists("373.dl"));
  EXPECT_TRUE(file_is("373-19700102-010101.dl", v1));
  EXPECT_EQ(record_of(0x373).mark, mark_grab_all);
  EXPECT_EQ(rcvd_table_get(0x373), 0);
  // A record that lost its upload time learns it from the file.
  write_file("373.dl", bytes_text(v2));
  slist_rec again{0x373, mark_downloaded, 0};
  slist_put(slist_find(0x373), &again);
  EXPECT_EQ(printed([] { dl_files_header_taken(0x373); }), "");
  EXPECT_EQ(record_of(0x373).mark, mark_downloaded);
  EXPECT_EQ(record_of(0x373).upload_time, 2u * 86400);
}

// The version name is never taken twice: the same bytes are kept once,
// other bytes get a number.
TEST_F(DlFilesTest, SetAsideKeepsEveryDistinctCopyOnce) {
  const byte_vector v = pacsat_file(0x42, 20, 0);
  char kept[32];
  EXPECT_FALSE(dl_files_set_aside(0x42, kept));  // no 42.dl
  write_file("42.dl", bytes_text(v));
  ASSERT_TRUE(dl_files_set_aside(0x42, kept));
  EXPECT_STREQ(kept, "42-old.dl");  // no upload time to name it by
  write_file("42.dl", bytes_text(v));
  ASSERT_TRUE(dl_files_set_aside(0x42, kept));
  EXPECT_FALSE(file_exists("42.dl"));
  EXPECT_FALSE(file_exists("42-old-2.dl"));
  write_file("42.dl", bytes_text(v) + "more");
  ASSERT_TRUE(dl_files_set_aside(0x42, kept));
  EXPECT_STREQ(kept, "42-old-2.dl");
  EXPECT_TRUE(file_is("42-old.dl", v));
}

}  // namespace
