// browser/marks.cpp: see marks.h.
#include "browser/marks.h"

#include <cstdio>
#include <cstring>

#include "broadcast/dl_files.h"
#include "broadcast/plrdirf.h"
#include "broadcast/slist.h"
#include "browser/file_number.h"
#include "platform/console.h"
#include "settings/flags.h"
#include "settings/settings.h"

// Changes a file's mark, in one call or, when a downloaded file would be received again, with a
// question in between. The first call then stores the file and the new mark in `local`, sets *step
// to 1 and returns 0; later calls wait for the key and act on `local` without reading the line
// again.
static constexpr const char* word_separators = ", \r\n\t";

namespace {
// The file whose question is open, and the mark it would get.
struct marks_locals {
  std::uint32_t file_id = 0;
  std::uint32_t mark = 0;
};
}  // namespace
static constinit marks_locals local{};

static void fetch_again() {
  const auto id = static_cast<unsigned long>(local.file_id);
  char kept[32];
  const bool set_aside = dl_files_set_aside(local.file_id, kept);
  (void)slist_set_mark(local.file_id, local.mark);
  if (set_aside)
    std::printf("Message %lx will be fetched again; %lx.dl kept as %s.\n", id,
                id, kept);
  else
    std::printf("Message %lx will be fetched again.\n", id);
}

int set_mark_command(const char* line, std::uint32_t mark, bool check_directory,
                     std::uint8_t* step) {
  if (*step == 1) {
    if (!console_key_waiting()) return 0;
    const int key = console_read_key();
    pass_work_done = 1;
    *step = 0;
    if (key == 'Y' || key == 'y')
      fetch_again();
    else
      std::printf("Message %lx stays downloaded.\n",
                  static_cast<unsigned long>(local.file_id));
    return 1;
  }
  // An empty line is not stepped past its NUL; it reads as number 0.
  const char* p = line[0] != '\0' ? line + 1 : line;
  p += std::strspn(p, word_separators);
  const std::uint32_t id = read_file_number(p);
  // Number 0 is refused before the directory is searched.
  if (check_directory && (id == 0 || dir_find(id) < 0)) {
    std::printf("Error: msg %lx not found.\n", static_cast<unsigned long>(id));
    return 1;
  }
  // Reached with 0 only when check_directory is false; the command then ends without a message.
  if (id == 0) return 1;
  if ((mark == mark_auto || mark == mark_priority) &&
      slist_mark_of(id) == mark_downloaded) {
    // Has to be filled in before *step becomes 1, since the answer is applied to this file.
    local = marks_locals{id, mark};
    std::printf("Message %lx is downloaded. Fetch it again? (Y/N)\n",
                static_cast<unsigned long>(id));
    *step = 1;
    return 0;
  }
  (void)slist_set_mark(id, mark);
  return 1;
}

void marks_test_reset() { local = marks_locals{}; }
