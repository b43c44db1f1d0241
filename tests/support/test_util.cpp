// tests/support/test_util.cpp: see test_util.h.
#include "tests/support/test_util.h"

#include <chrono>
#include <thread>

// Searches text and polls conditions for tests; the search moves on one byte per hit, so "aa"
// occurs twice in "aaa".
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + 1))
    ++n;
  return n;
}

std::string tail(const std::string& text, std::size_t n) {
  return text.size() <= n ? text : "..." + text.substr(text.size() - n);
}

bool eventually(const std::function<bool()>& done, int timeout_ms) {
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Catches a condition that came true during the last sleep, and gives a zero timeout one check.
  return done();
}
