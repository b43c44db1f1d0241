// tests/platform/spawn_test.cpp: another program run without a shell, its
// output in a freshly truncated file.
#include "platform/spawn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "testkit/temp_dir.h"

namespace {

// Polls until the program ends (a generous while), giving its status.
int wait_end(spawn_handle* h) {
  int status = -1;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (spawn_poll(h, &status) != 0 &&
         std::chrono::steady_clock::now() < deadline) {
  }
  return status;
}

TEST(Spawn, ArgumentReachesProgramUntouchedAndOutputReplacesFile) {
  temp_dir dir;
  write_file("out.txt", "old text that is longer than the new\n");
  // Characters a shell would act on arrive as they are, as one argument.
  const std::string arg = "a b; touch pwned $(touch pwned2) `x` > f | * ~";
  spawn_handle h;
  ASSERT_EQ(spawn_to_file("echo", "x", "out.txt", &h), 0);
  EXPECT_EQ(wait_end(&h), 0);
  EXPECT_EQ(read_file("out.txt"), "x\n");  // truncated, not overwritten
  ASSERT_EQ(spawn_to_file("echo", arg.c_str(), "out.txt", &h), 0);
  EXPECT_EQ(wait_end(&h), 0);
  EXPECT_EQ(read_file("out.txt"), arg + "\n");
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  EXPECT_FALSE(std::filesystem::exists("pwned2"));
  EXPECT_EQ(h.pid, 0);
}

TEST(Spawn, FailuresAndStop) {
  temp_dir dir;
  write_file("out.txt", "old\n");
  spawn_handle h;
  EXPECT_EQ(spawn_to_file("no-such-program-here", "x", "out.txt", &h), -2);
  EXPECT_EQ(read_file("out.txt"), "");  // never the old text
  EXPECT_EQ(spawn_to_file("echo", "x", "no-dir/out.txt", &h), -1);
  int status = 0;
  EXPECT_EQ(spawn_poll(&h, &status), 0);
  EXPECT_EQ(status, -1);
  // Exit status, and a program stopped while it runs.
  ASSERT_EQ(spawn_to_file("false", "x", "out.txt", &h), 0);
  EXPECT_EQ(wait_end(&h), 1);
  ASSERT_EQ(spawn_to_file("sleep", "100", "out.txt", &h), 0);
  EXPECT_EQ(spawn_poll(&h, &status), 1);
  spawn_stop(&h);
  EXPECT_EQ(h.pid, 0);
}

}  // namespace
