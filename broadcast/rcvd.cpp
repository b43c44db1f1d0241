// broadcast/rcvd.cpp: see rcvd.h.
#include "broadcast/rcvd.h"

#include <cstdio>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "broadcast/holes.h"
#include "broadcast/plrdirf.h"
#include "broadcast/slist.h"
#include "platform/files.h"

// More .hol files than any folder holds.
static constexpr int hol_search_limit = 1 << 30;

namespace {
struct rcvd_state {
  std::unordered_map<std::uint32_t, std::uint16_t> table;
};
}  // namespace

// Holds a hash map, which cannot be constant-initialized.
static rcvd_state rcvd_table;

void rcvd_table_set(std::uint32_t file_id, std::uint16_t percent) {
  rcvd_table.table[file_id] = percent;
}

std::uint16_t rcvd_table_get(std::uint32_t file_id) {
  const auto it = rcvd_table.table.find(file_id);
  return it == rcvd_table.table.end() ? 0 : it->second;
}

// The file id of "%lx.hol" (lower-case hex, no leading zeros, as the
// program writes it); false for any other name.
static bool hol_file_id(const std::string& name, std::uint32_t* id) {
  // Thirteen bytes is the longest name built here: eight hex digits, ".hol" and the terminator.
  char expected[16];
  unsigned long v = 0;
  // sscanf stops at the first character that is not hex, so this only proposes a number. The range
  // test matters where unsigned long is 64 bits wide.
  if (std::sscanf(name.c_str(), "%lx", &v) != 1 || v > 0xFFFFFFFFul)
    return false;
  std::snprintf(expected, sizeof expected, "%lx.hol", v);
  // Printing the number back and comparing settles the exact spelling: "1A.hol" and "01a.hol" both
  // read as 0x1a but print as "1a.hol", so both are refused.
  if (name != expected) return false;
  *id = static_cast<std::uint32_t>(v);
  return true;
}

// Walks the directory and consults the selection list, so both must be loaded before this runs, or
// entries are missed and downloaded files are not skipped.
void rcvd_rates_compute() {
  std::printf("calc rcvd rate.\n");
  std::unordered_set<std::uint32_t> with_hol;
  for (const std::string& name : file_search("*.hol", hol_search_limit)) {
    std::uint32_t id = 0;
    if (hol_file_id(name, &id)) with_hol.insert(id);
  }
  const int n = dir_count();
  // The set never shrinks, so its test only spares the walk when the folder held no usable .hol
  // name.
  for (int i = 0; i < n && !with_hol.empty(); ++i) {
    dir_entry e{};
    dir_get(i, &e);
    if (with_hol.count(e.file_id) == 0) continue;
    if ((slist_mark_of(e.file_id) & mark_downloaded) != 0) continue;
    holes_record* r = holes_new();
    // Out of memory ends the walk; the entries not reached keep whatever the table held, 0 at a
    // first start.
    if (r == nullptr) break;
    char name[16];
    std::snprintf(name, sizeof name, "%lx.hol",
                  static_cast<unsigned long>(e.file_id));
    hol_facts facts;
    holes_read(r, name, &facts);
    char text[8];
    const std::uint16_t percent = rcvd_percent(r, facts.file_length, text);
    // The carriage return lets each progress line overwrite the one before; the line break after
    // the loop ends the last.
    std::printf("%d[%lx.HOL %2d%%]\r", i, static_cast<unsigned long>(e.file_id),
                static_cast<int>(percent));
    rcvd_table_set(e.file_id, percent);
    holes_free(r);
  }
  std::printf("\n");
}

void rcvd_test_reset() { rcvd_table = rcvd_state{}; }
