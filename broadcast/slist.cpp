// broadcast/slist.cpp: see slist.h.
#include "broadcast/slist.h"

#include <set>
#include <unordered_map>
#include <vector>

#include "platform/files.h"

static constexpr const char* slist_file_name = "slist.dat";
static constexpr int slist_record_bytes = 12;
// Marks written first (Auto, Never, Priority); downloaded records follow.
static constexpr std::uint32_t mark_choice_mask = 0x0E;

namespace {
struct slist_state {
  std::vector<slist_rec> table;
  // File id -> index of its first record.
  std::unordered_map<std::uint32_t, int> by_id;
  // Indices of the records marked Priority and Auto, in table order: what
  // automatic requests take, once per pass.
  std::set<int> priority;
  std::set<int> autos;
  bool changed = false;  // the table differs from what slist.dat holds
};
}  // namespace

// Holds containers, which cannot be constant-initialized.
static slist_state slist_table;

static std::set<int>* mark_set(std::uint32_t mark) {
  if (mark == mark_priority) return &slist_table.priority;
  if (mark == mark_auto) return &slist_table.autos;
  return nullptr;
}

// Record i's mark becomes `mark` in the mark indices.
static void index_mark(int i, std::uint32_t old_mark, std::uint32_t mark) {
  if (std::set<int>* s = mark_set(old_mark)) s->erase(i);
  if (std::set<int>* s = mark_set(mark)) s->insert(i);
}

int slist_count() { return static_cast<int>(slist_table.table.size()); }

void slist_get(int i, slist_rec* r) {
  *r = slist_table.table[static_cast<std::size_t>(i)];
}

void slist_put(int i, const slist_rec* r) {
  slist_rec& at = slist_table.table[static_cast<std::size_t>(i)];
  index_mark(i, at.mark, r->mark);
  if (at.file_id != r->file_id) {
    // Another file takes this record: the first record of each id is
    // looked for again (rare; nothing in the program does it).
    const std::uint32_t old_id = at.file_id;
    at = *r;
    slist_table.by_id.erase(old_id);
    for (int k = slist_count() - 1; k >= 0; --k) {
      const std::uint32_t id =
          slist_table.table[static_cast<std::size_t>(k)].file_id;
      if (id == old_id || id == r->file_id) slist_table.by_id[id] = k;
    }
  } else {
    at = *r;
  }
  slist_table.changed = true;
}

int slist_find(std::uint32_t file_id) {
  const auto it = slist_table.by_id.find(file_id);
  return it == slist_table.by_id.end() ? -1 : it->second;
}

int slist_find_mark(std::uint32_t mark) {
  if (const std::set<int>* s = mark_set(mark))
    return s->empty() ? -1 : *s->begin();
  for (int i = 0; i < slist_count(); ++i)
    if (slist_table.table[static_cast<std::size_t>(i)].mark == mark) return i;
  return -1;
}

std::uint16_t slist_mark_of(std::uint32_t file_id) {
  const int i = slist_find(file_id);
  if (i < 0) return 0;
  return static_cast<std::uint16_t>(
      slist_table.table[static_cast<std::size_t>(i)].mark & 0xFFFF);
}

bool slist_set_mark(std::uint32_t file_id, std::uint32_t mark) {
  const int i = slist_find(file_id);
  if (i >= 0) {
    slist_rec r = slist_table.table[static_cast<std::size_t>(i)];
    r.mark = mark;
    slist_put(i, &r);
    return true;
  }
  const slist_rec r{file_id, mark, 0};
  slist_add(&r);
  return true;
}

void slist_add(const slist_rec* r) {
  const int i = slist_count();
  slist_table.table.push_back(*r);
  slist_table.by_id.emplace(r->file_id, i);  // an earlier record stays first
  index_mark(i, mark_grab_all, r->mark);
  slist_table.changed = true;
}

static std::uint32_t get_le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) |
         (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) |
         (static_cast<std::uint32_t>(p[3]) << 24);
}

static void put_le32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

int slist_read() {
  slist_table = slist_state{};
  std::FILE* f = file_open(slist_file_name, "rb");
  if (f == nullptr) return -1;
  std::uint8_t b[slist_record_bytes];
  for (;;) {
    if (std::fread(b, 1, sizeof b, f) != sizeof b) break;
    const slist_rec r{get_le32(b), get_le32(b + 4), get_le32(b + 8)};
    if (r.file_id == 0) break;
    slist_add(&r);
  }
  file_close(f);
  slist_table.changed = false;
  return slist_count();
}

static void write_record(std::FILE* f, const slist_rec& r) {
  std::uint8_t b[slist_record_bytes];
  put_le32(b, r.file_id);
  put_le32(b + 4, r.mark);
  put_le32(b + 8, r.upload_time);
  std::fwrite(b, 1, sizeof b, f);
}

int slist_write() {
  durable_file d;
  if (!durable_begin(&d, slist_file_name)) return -1;
  int written = 0;
  for (const slist_rec& r : slist_table.table) {
    if ((r.mark & mark_choice_mask) == 0) continue;
    write_record(d.stream, r);
    ++written;
  }
  // A record carrying both a choice and the downloaded bit (only possible
  // from a file written elsewhere) went out above; writing it again would
  // grow the file by one duplicate at every save.
  for (const slist_rec& r : slist_table.table) {
    if ((r.mark & mark_downloaded) == 0 || (r.mark & mark_choice_mask) != 0)
      continue;
    write_record(d.stream, r);
    ++written;
  }
  if (!durable_commit(&d)) return -1;
  slist_table.changed = false;
  return written;
}

bool slist_changed() { return slist_table.changed; }

void slist_test_reset() { slist_table = slist_state{}; }
