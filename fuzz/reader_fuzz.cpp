// fuzz/reader_fuzz.cpp: the R command over any downloaded file or message
// file. The first byte chooses the console (bit 0: UTF-8, else ASCII) and
// the file (bit 1: msgs/1.msg, else 1.dl: a PACSAT File Header and a body,
// PKZIP-compressed or not, whatever the bytes say); the rest is the file.
// The reading always ends (every page prompt answered with CR) and nothing
// it prints is a byte a terminal would act on but LF and TAB.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "browser/dl_view.h"
#include "browser/msg_read.h"
#include "fuzz/fuzz_support.h"
#include "platform/console.h"
#include "testkit/terminal_safe.h"

static int key_pipe = -1;  // write end; its read end is stdin

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_scratch_dir();
  ::mkdir("msgs", 0755);
  int p[2];
  if (::pipe(p) != 0 || ::dup2(p[0], STDIN_FILENO) < 0) std::abort();
  ::close(p[0]);
  key_pipe = p[1];
  console_test_reset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 1 || size > 64 * 1024) return 0;
  const bool utf8 = (data[0] & 1) != 0;
  const bool msg_file = (data[0] & 2) != 0;
  std::remove("1.dl");
  std::remove("msgs/1.msg");
  fuzz_write_file(msg_file ? "msgs/1.msg" : "1.dl", data + 1, size - 1);
  console_codeset_test_set(utf8 ? "UTF-8" : "ANSI_X3.4-1968");

  // What the reading prints, caught in memory.
  char* shown = nullptr;
  std::size_t shown_size = 0;
  std::FILE* out = ::open_memstream(&shown, &shown_size);
  if (out == nullptr) std::abort();
  std::FILE* saved = stdout;
  stdout = out;
  std::uint8_t step = 0;
  int done = 0;
  // A row per call: the file's bytes bound the calls (a row takes at least
  // one), a prompt and its key two more per page.
  const std::size_t bound = 4 * size + 1000;
  std::size_t calls = 0;
  constexpr std::uint8_t paused = 3;  // read_step::paused
  while (done == 0 && calls++ < bound) {
    if (step == paused && !console_key_waiting()) {
      const char cr = '\r';
      if (::write(key_pipe, &cr, 1) != 1) std::abort();
    }
    done = read_message("R 1", &step);
  }
  std::fflush(out);
  stdout = saved;
  std::fclose(out);
  const std::string text(shown, shown_size);
  std::free(shown);
  FUZZ_CHECK(done == 1);
  FUZZ_CHECK(terminal_unsafe(text, utf8, "\n\t").empty());
  msg_read_test_reset();
  return 0;
}
