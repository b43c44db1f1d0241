// tests/broadcast/rcvd_test.cpp: the percent table and its start-up pass.
#include "broadcast/rcvd.h"

#include <gtest/gtest.h>

#include "tests/broadcast/bcast_fixture.h"

namespace {

struct RcvdTest : BroadcastTest {};

TEST_F(RcvdTest, SetGetAndUnknown) {
  EXPECT_EQ(rcvd_table_get(5), 0);
  rcvd_table_set(5, 40);
  rcvd_table_set(6, 60);
  rcvd_table_set(5, 45);
  EXPECT_EQ(rcvd_table_get(5), 45);
  EXPECT_EQ(rcvd_table_get(6), 60);
}

// Past the 1000 entries a fixed table held, nothing is pushed out.
TEST_F(RcvdTest, ManyFilesAreAllKept) {
  for (std::uint32_t id = 1000; id < 6000; ++id) rcvd_table_set(id, id % 100);
  rcvd_table_set(10, 2);
  EXPECT_EQ(rcvd_table_get(10), 2);
  EXPECT_EQ(rcvd_table_get(1000), 0);
  EXPECT_EQ(rcvd_table_get(5999), 99);
}

TEST_F(RcvdTest, StartPassRatesDirectoryEntriesNotDownloaded) {
  for (std::uint32_t id : {0x1a2bu, 0x77u, 0x88u}) {
    const byte_vector h = header_of(pacsat_file(id, 10));
    dir_add_pfh(h.data(), static_cast<int>(h.size()));
  }
  write_file("1a2b.hol",
             "1 pfh header received\r\n2048 pfh file length\r\n1 holes\r\n"
             "1024, 2047\r\n");
  slist_set_mark(0x77, mark_downloaded);
  stdout_capture out;
  rcvd_rates_compute();
  // 88 has no .hol: nothing received, no line.
  EXPECT_EQ(out.text(), "calc rcvd rate.\n0[1a2b.HOL 50%]\r\n");
  EXPECT_EQ(rcvd_table_get(0x1a2b), 50);
  EXPECT_EQ(rcvd_table_get(0x88), 0);
}

}  // namespace
