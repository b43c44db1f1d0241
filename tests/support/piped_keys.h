// tests/support/piped_keys.h: console keys from a pipe put on stdin, for
// unit tests of the modules that read the keyboard (platform/console.h).
#pragma once

#include <string>

class piped_keys {
 public:
  // Puts the read end of a new pipe on stdin and starts the console afresh.
  piped_keys();
  // Resets the console and puts the old stdin back.
  ~piped_keys();
  piped_keys(const piped_keys&) = delete;
  piped_keys& operator=(const piped_keys&) = delete;

  // Writes `bytes` to the pipe (a test failure when not all were taken).
  void type(const std::string& bytes);
  // As type, then waits (10 s at most) until the console sees a key.
  void press(const std::string& bytes);

 private:
  int saved_;
  int write_end_ = -1;
};
