// tests/support/piped_keys.cpp: see piped_keys.h.
#include "tests/support/piped_keys.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

#include "platform/console.h"

// Swaps stdin for a pipe so that bytes written by type() reach the console code as keys, and keeps
// a duplicate of the old stdin for the destructor to restore. The console is reset after each swap
// in and before each swap back.
piped_keys::piped_keys() : saved_(::dup(STDIN_FILENO)) {
  int p[2];
  if (::pipe(p) != 0) return;
  ::dup2(p[0], STDIN_FILENO);
  ::close(p[0]);
  write_end_ = p[1];
  console_test_reset();
}

piped_keys::~piped_keys() {
  ::close(write_end_);
  console_test_reset();
  ::dup2(saved_, STDIN_FILENO);
  ::close(saved_);
}

void piped_keys::type(const std::string& bytes) {
  ASSERT_EQ(::write(write_end_, bytes.data(), bytes.size()),
            static_cast<ssize_t>(bytes.size()));
}

void piped_keys::press(const std::string& bytes) {
  type(bytes);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polling stdin paces the loop at up to 5 ms a turn.
  while (!console_key_waiting() &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    ::poll(&p, 1, 5);
  }
}
