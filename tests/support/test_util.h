// tests/support/test_util.h: small helpers the tests share for searching
// output, waiting on a condition and capturing what a call prints.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

// How many times a non-empty `what` occurs in `text`, overlapping
// occurrences included.
int count_of(const std::string& text, const std::string& what);

// The last `n` bytes of `text` for a failure message, marked with "..." when
// cut; the whole text when it is no longer.
std::string tail(const std::string& text, std::size_t n = 4000);

// Calls `done` every 100 ms until it returns true (true) or `timeout_ms` has
// passed (then the result of one last call).
bool eventually(const std::function<bool()>& done, int timeout_ms);

// Runs `f` with stdout captured and returns what it printed. Checks belong
// after it: a failure printed while stdout is captured would be lost.
template <typename F>
std::string printed(F f) {
  testing::internal::CaptureStdout();
  f();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}
