// broadcast/plrdirf.cpp: see plrdirf.h.
#include "broadcast/plrdirf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "broadcast/holes.h"
#include "broadcast/pfh.h"
#include "platform/fatal.h"
#include "platform/files.h"

static constexpr const char* dir_holes_file = "pfhdir.hol";
// Each header file is closed once it exceeds this, by at most one header.
static constexpr std::uint32_t dir_file_limit = 25000;
static constexpr int dir_file_last_number = 9999;
// At start only the newest three header files are read.
static constexpr int dir_files_loaded = 3;
static constexpr int load_buffer_bytes = 1024;

namespace {
struct dir_state {
  dir_entry table[dir_capacity];
  std::int16_t count = 0;
  std::int16_t dir_file_base = 0;  // first header file read and written
};
}  // namespace

static constinit dir_state dir_table{};

static void header_file_name(char* out, int size, int number) {
  std::snprintf(out, static_cast<std::size_t>(size), "PB__%04d.PFH", number);
}

int dir_count() { return dir_table.count; }

void dir_get(int i, dir_entry* e) { *e = dir_table.table[i]; }

int dir_find(std::uint32_t file_id) {
  for (int i = 0; i < dir_table.count; ++i)
    if (dir_table.table[i].file_id == file_id) return i;
  return -1;
}

void dir_add_pfh(const std::uint8_t* bytes, int length) {
  if (dir_table.count >= dir_capacity) {
    std::printf("Error: dir entry full\n");
    return;
  }
  auto* copy = static_cast<std::uint8_t*>(
      std::malloc(length > 0 ? static_cast<std::size_t>(length) : 1));
  if (copy == nullptr) {
    std::printf("Error: dir entry allocation error\n");
    return;
  }
  pfh_info info;
  const int result = pfh_parse(&info, bytes, length);
  if (result != 0) {
    std::printf("Error: PFH error[%d]\n", result);
    std::free(copy);
    return;
  }
  std::memcpy(copy, bytes, static_cast<std::size_t>(length));
  dir_entry& e = dir_table.table[dir_table.count];
  e.file_id = info.file_number;
  e.upload_time = info.upload_time;
  e.pfh_length = static_cast<std::uint16_t>(length);
  e.pfh = copy;
  dir_table.count = static_cast<std::int16_t>(dir_table.count + 1);
}

// Reads the headers of one header file, one after another, into the table.
static void load_header_file(std::FILE* f) {
  std::uint8_t buf[load_buffer_bytes];
  int n = 0;
  // Bytes of the current item still to come: the 3 id/length bytes first,
  // then its data. The two magic bytes are taken unchecked (pfh_parse tests
  // them).
  enum class part { magic, item_head, item_data };
  part at = part::magic;
  int need = 2;
  for (;;) {
    const int c = std::fgetc(f);
    if (c == EOF) break;  // a header cut off by the end is dropped
    if (n >= load_buffer_bytes) {
      // A header that fills the buffer without its terminator is dropped;
      // the byte just read starts the next one.
      n = 0;
      at = part::magic;
      need = 2;
    }
    buf[n++] = static_cast<std::uint8_t>(c);
    if (--need > 0) continue;
    switch (at) {
      case part::magic:
        at = part::item_head;
        need = 3;
        break;
      case part::item_head: {
        const int id = buf[n - 3] | (buf[n - 2] << 8);
        const int length = buf[n - 1];
        if (id == 0 && length == 0) {
          dir_add_pfh(buf, n);
          n = 0;
          at = part::magic;
          need = 2;
        } else if (length == 0) {
          need = 3;
        } else {
          at = part::item_data;
          need = length;
        }
        break;
      }
      case part::item_data:
        at = part::item_head;
        need = 3;
        break;
    }
  }
}

// The number in "PB__nnnn.PFH": the decimal digits after the prefix, up to
// the dot.
static int header_file_number(const std::string& name) {
  int v = 0;
  for (std::size_t i = 4; i < name.size() && name[i] != '.'; ++i) {
    if (name[i] < '0' || name[i] > '9') break;
    v = v * 10 + (name[i] - '0');
  }
  return v;
}

void dir_load() {
  holes_read(&dir_holes, dir_holes_file);
  const std::vector<std::string> names = file_search("PB__????.PFH", 10000);
  int largest = -1;
  for (const std::string& name : names) {
    const int number = header_file_number(name);
    std::printf("[PB__%04d.PFH]\r", number);
    if (number > largest) largest = number;
  }
  if (largest < 0) return;
  std::printf("\n");
  const int base = largest - (dir_files_loaded - 1);
  dir_table.dir_file_base = static_cast<std::int16_t>(base < 0 ? 0 : base);
  for (int number = dir_table.dir_file_base; number <= largest; ++number) {
    char name[32];
    header_file_name(name, sizeof name, number);
    std::FILE* f = file_open(name, "rb");
    if (f == nullptr) {
      std::printf("Error: dir file not found.[%s]\n", name);
      continue;
    }
    std::printf("Loading dir file[%s]\n", name);
    load_header_file(f);
    file_close(f);
  }
}

void dir_save() {
  // The header files go first and pfhdir.hol after them, so that the heard
  // time ranges on disk never claim a header that did not reach its file.
  // At least one file is written, so an empty directory still leaves its
  // first header file.
  bool saved = true;
  int i = 0;
  for (int number = dir_table.dir_file_base; number <= dir_file_last_number;
       ++number) {
    char name[32];
    header_file_name(name, sizeof name, number);
    std::printf("Write dir file[%s]\n", name);
    durable_file d;
    if (!durable_begin(&d, name)) fatal_check("plrdirf", 116);
    std::uint32_t total = 0;
    while (i < dir_table.count && total <= dir_file_limit) {
      const dir_entry& e = dir_table.table[i++];
      std::fwrite(e.pfh, 1, e.pfh_length, d.stream);
      total += e.pfh_length;
    }
    if (!durable_commit(&d)) {
      // The disk is full or failing: the old file stays, and the files after
      // it would be no better off.
      std::printf("Error: %s write error\n", name);
      saved = false;
      break;
    }
    if (i >= dir_table.count) break;
  }
  if (!saved) return;
  if (holes_write(&dir_holes, dir_holes_file) < 0)
    std::printf("Error: %s write error\n", dir_holes_file);
}

void plrdirf_test_reset() {
  for (int i = 0; i < dir_table.count; ++i) std::free(dir_table.table[i].pfh);
  dir_table = dir_state{};
}
