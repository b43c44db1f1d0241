// browser/marks.cpp: see marks.h.
#include "browser/marks.h"

#include <cstdio>
#include <cstring>

#include "broadcast/plrdirf.h"
#include "broadcast/slist.h"
#include "browser/file_number.h"

static constexpr const char* word_separators = ", \r\n\t";

int set_mark_command(const char* line, std::uint32_t mark,
                     bool check_directory) {
  const char* p = line[0] != '\0' ? line + 1 : line;
  p += std::strspn(p, word_separators);
  const std::uint32_t id = read_file_number(p);
  if (check_directory && (id == 0 || dir_find(id) < 0)) {
    std::printf("Error: msg %lx not found.\n", static_cast<unsigned long>(id));
    return 1;
  }
  if (id == 0) return 1;
  (void)slist_set_mark(id, mark);  // a full list refuses without a word
  return 1;
}
