// tests/broadcast/download_test.cpp: the download record and its lists.
#include "broadcast/download.h"

#include <gtest/gtest.h>

namespace {

TEST(DownloadFind, FirstRecordWithTheId) {
  frame_queue list{};
  download_record* a = download_new(7);
  download_record* b = download_new(7);
  queue_append(&list, a);
  queue_append(&list, b);
  // Both records have id 7, so append order decides: a went in first and hides b.
  EXPECT_EQ(download_find(&list, 7), a);
  EXPECT_EQ(download_find(&list, 8), nullptr);
  // Freed only after the last search, since looking for 8 passes both records.
  download_free(a);
  download_free(b);
}

}  // namespace
