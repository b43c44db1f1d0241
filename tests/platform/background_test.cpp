// tests/platform/background_test.cpp: jobs on the helper thread, their ends
// on the caller's thread in the order given, and a drain from within an end.
#include "platform/background.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

TEST(Background, WorkRunsAwayFromTheCallerAndEndsRunInOrder) {
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> release{false};
  std::atomic<int> work_done{0};
  std::string ends;
  bool work_on_helper = true;
  for (char c : std::string("abc"))
    background_run(
        [&, c] {
          // The first job holds the helper until the caller has looked.
          if (c == 'a')
            while (!release) std::this_thread::yield();
          if (std::this_thread::get_id() == caller) work_on_helper = false;
          ++work_done;
        },
        [&, c] {
          EXPECT_EQ(std::this_thread::get_id(), caller);
          ends += c;
        });
  // The caller goes on while the work waits.
  EXPECT_TRUE(background_busy());
  EXPECT_TRUE(background_pending());
  background_poll();
  EXPECT_EQ(ends, "");
  release = true;
  background_drain();
  EXPECT_EQ(ends, "abc");
  EXPECT_EQ(work_done, 3);
  EXPECT_TRUE(work_on_helper);
  EXPECT_FALSE(background_busy());
  EXPECT_FALSE(background_pending());
}

// An end that gives a job and waits for it (a commit from within a
// finishing job's end) must not wait for itself.
TEST(Background, EndThatDrainsDoesNotWaitForItself) {
  std::string ends;
  background_run([] {},
                 [&] {
                   ends += "outer ";
                   background_run([] {}, [&] { ends += "inner "; });
                   background_drain();
                   ends += "back";
                 });
  background_drain();
  EXPECT_EQ(ends, "outer inner back");
}

// Ends are taken up by background_poll once the work is done.
TEST(Background, PollTakesUpFinishedWork) {
  bool ended = false;
  background_run([] {}, [&] { ended = true; });
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    background_poll();
    std::this_thread::yield();
  }
  EXPECT_TRUE(ended);
}

}  // namespace
