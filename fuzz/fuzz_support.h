// fuzz/fuzz_support.h: what the fuzz targets share: a scratch working
// directory of their own, files written from the input, a hard check that
// stops the run.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// Moves into a fresh directory under /tmp, so that the files a target
// writes never land where the fuzzer was started, and sends the program's
// console lines to /dev/null (the fuzzer reports on stderr).
inline void fuzz_scratch_dir() {
  char dir[] = "/tmp/pelorin-fuzz-XXXXXX";
  if (::mkdtemp(dir) == nullptr || ::chdir(dir) != 0) std::abort();
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
}

// Writes `n` bytes to `name`, replacing it.
inline void fuzz_write_file(const char* name, const std::uint8_t* data,
                            std::size_t n) {
  std::FILE* f = std::fopen(name, "wb");
  if (f == nullptr) std::abort();
  if (n > 0 && std::fwrite(data, 1, n, f) != n) std::abort();
  std::fclose(f);
}

// An invariant of the module under test: reported on stderr, then the run
// stops so the fuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                      \
  do {                                                                        \
    if (!(cond)) {                                                            \
      std::fprintf(stderr, "invariant failed: %s (%s:%d)\n", #cond, __FILE__, \
                   __LINE__);                                                 \
      std::abort();                                                           \
    }                                                                         \
  } while (0)
