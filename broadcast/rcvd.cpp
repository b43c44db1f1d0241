// broadcast/rcvd.cpp: see rcvd.h.
#include "broadcast/rcvd.h"

#include <cstdio>

#include "broadcast/holes.h"
#include "broadcast/plrdirf.h"
#include "broadcast/slist.h"

static constexpr int rcvd_capacity = 1000;

namespace {
struct rcvd_entry {
  std::uint32_t file_id;
  std::uint16_t percent;
};
struct rcvd_state {
  rcvd_entry table[rcvd_capacity];
  std::int16_t count = 0;
  std::int16_t last_index = -1;  // entry last found or stored
};
}  // namespace

static constinit rcvd_state rcvd_table{};

void rcvd_table_set(std::uint32_t file_id, std::uint16_t percent) {
  rcvd_state& t = rcvd_table;
  if (t.last_index >= 0 && t.table[t.last_index].file_id == file_id) {
    t.table[t.last_index].percent = percent;
    return;
  }
  t.last_index = -1;
  for (int i = 0; i < t.count; ++i) {
    if (t.table[i].file_id != file_id) continue;
    t.table[i].percent = percent;
    t.last_index = static_cast<std::int16_t>(i);
    return;
  }
  if (t.count < rcvd_capacity) {
    t.table[t.count] = rcvd_entry{file_id, percent};
    t.last_index = t.count;
    t.count = static_cast<std::int16_t>(t.count + 1);
    return;
  }
  // Full: the entry of lowest file id (the last of several) gives way.
  int victim = 0;
  for (int i = 1; i < rcvd_capacity; ++i)
    if (t.table[i].file_id <= t.table[victim].file_id) victim = i;
  t.table[victim] = rcvd_entry{file_id, percent};
}

std::uint16_t rcvd_table_get(std::uint32_t file_id) {
  for (int i = 0; i < rcvd_table.count; ++i)
    if (rcvd_table.table[i].file_id == file_id)
      return rcvd_table.table[i].percent;
  return 0;
}

void rcvd_rates_compute() {
  std::printf("calc rcvd rate.\n");
  const int n = dir_count();
  for (int i = 0; i < n; ++i) {
    dir_entry e{};
    dir_get(i, &e);
    const int s = slist_find(e.file_id);
    slist_rec rec{};
    if (s >= 0) slist_get(s, &rec);
    if ((rec.mark & mark_downloaded) != 0) continue;
    holes_record* r = holes_new();
    if (r == nullptr) break;
    r->file_id = e.file_id;
    char name[16];
    std::snprintf(name, sizeof name, "%lx.hol",
                  static_cast<unsigned long>(e.file_id));
    holes_read(r, name);
    char text[8];
    rcvd_percent(r, text);
    std::printf("%d[%lx.HOL %2d%%]\r", i, static_cast<unsigned long>(e.file_id),
                static_cast<int>(r->percent));
    rcvd_table_set(e.file_id, r->percent);
    holes_free(r);
  }
  std::printf("\n");
}

void rcvd_test_reset() { rcvd_table = rcvd_state{}; }
