// broadcast/slist.cpp: see slist.h.
#include "broadcast/slist.h"

#include "platform/files.h"

static constexpr const char* slist_file_name = "slist.dat";
static constexpr int slist_record_bytes = 12;
// Marks written first (Auto, Never, Priority); downloaded records follow.
static constexpr std::uint32_t mark_choice_mask = 0x0E;

namespace {
struct slist_state {
  slist_rec table[slist_capacity];
  std::int16_t count = 0;
  bool changed = false;  // the table differs from what slist.dat holds
};
}  // namespace

static constinit slist_state slist_table{};

int slist_count() { return slist_table.count; }

void slist_get(int i, slist_rec* r) { *r = slist_table.table[i]; }

void slist_put(int i, const slist_rec* r) {
  slist_table.table[i] = *r;
  slist_table.changed = true;
}

int slist_find(std::uint32_t file_id) {
  for (int i = 0; i < slist_table.count; ++i)
    if (slist_table.table[i].file_id == file_id) return i;
  return -1;
}

int slist_find_mark(std::uint32_t mark) {
  for (int i = 0; i < slist_table.count; ++i)
    if (slist_table.table[i].mark == mark) return i;
  return -1;
}

std::uint16_t slist_mark_of(std::uint32_t file_id) {
  const int i = slist_find(file_id);
  if (i < 0) return 0;
  return static_cast<std::uint16_t>(slist_table.table[i].mark & 0xFFFF);
}

bool slist_set_mark(std::uint32_t file_id, std::uint32_t mark) {
  const int i = slist_find(file_id);
  if (i >= 0) {
    slist_table.table[i].mark = mark;
    slist_table.changed = true;
    return true;
  }
  if (slist_table.count >= slist_capacity) return false;
  const slist_rec r{file_id, mark, 0};
  slist_add(&r);
  return true;
}

void slist_add(const slist_rec* r) {
  slist_table.changed = true;
  if (slist_table.count < slist_capacity) {
    slist_table.table[slist_table.count] = *r;
    slist_table.count = static_cast<std::int16_t>(slist_table.count + 1);
    return;
  }
  // Full: the downloaded record of lowest file id gives way (the last one in
  // table order when several share it); with none downloaded, `r` is dropped.
  int victim = -1;
  for (int i = 0; i < slist_capacity; ++i) {
    const slist_rec& x = slist_table.table[i];
    if ((x.mark & mark_downloaded) == 0) continue;
    if (victim < 0 || x.file_id <= slist_table.table[victim].file_id)
      victim = i;
  }
  if (victim >= 0) slist_table.table[victim] = *r;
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
  slist_table.count = 0;
  std::FILE* f = file_open(slist_file_name, "rb");
  if (f == nullptr) return -1;
  std::uint8_t b[slist_record_bytes];
  for (int n = 0; n < slist_capacity; ++n) {
    if (std::fread(b, 1, sizeof b, f) != sizeof b) break;
    const slist_rec r{get_le32(b), get_le32(b + 4), get_le32(b + 8)};
    if (r.file_id == 0) break;
    slist_add(&r);
  }
  file_close(f);
  slist_table.changed = false;
  return slist_table.count;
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
  for (int i = 0; i < slist_table.count; ++i) {
    const slist_rec& r = slist_table.table[i];
    if ((r.mark & mark_choice_mask) == 0) continue;
    write_record(d.stream, r);
    ++written;
  }
  // A record carrying both a choice and the downloaded bit (only possible
  // from a file written elsewhere) went out above; writing it again would
  // grow the file by one duplicate at every save.
  for (int i = 0; i < slist_table.count; ++i) {
    const slist_rec& r = slist_table.table[i];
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
