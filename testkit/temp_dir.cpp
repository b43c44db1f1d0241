// testkit/temp_dir.cpp: see temp_dir.h.
#include "testkit/temp_dir.h"

#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

temp_dir::temp_dir() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) != nullptr) previous_ = buf;
  // mkdtemp() overwrites the X's in place, so this must be a writable array.
  char templ[] = "/tmp/pelorin-test-XXXXXX";
  const char* made = ::mkdtemp(templ);
  // Carrying on would leave the test working in the caller's directory.
  if (made == nullptr) std::abort();
  path_ = made;
  if (::chdir(path_.c_str()) != 0) std::abort();
}

temp_dir::~temp_dir() {
  // Step out before the directory is removed; previous_ is empty if getcwd() failed.
  if (!previous_.empty() && ::chdir(previous_.c_str()) != 0) std::abort();
  // Given an error_code, remove_all() stores a file system error there instead of throwing from
  // the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << bytes;
}
