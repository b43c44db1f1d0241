// testkit/temp_dir.h: each test runs in a fresh working directory.
#pragma once

#include <string>

// Makes a new empty directory under /tmp and changes into it; the destructor
// changes back and removes it with everything in it.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

// Whole-file helpers for fixtures and checks.
std::string read_file(const std::string& name);  // "" when missing
void write_file(const std::string& name, const std::string& bytes);
