// broadcast/plrdirf.cpp: see plrdirf.h.
#include "broadcast/plrdirf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "broadcast/holes.h"
#include "broadcast/pfh.h"
#include "broadcast/write_report.h"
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
  bool changed = false;  // headers or time line differ from what is saved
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

// True when the table already holds an entry for this file and upload time.
static bool dir_holds(std::uint32_t file_id, std::uint32_t upload_time) {
  for (int i = 0; i < dir_table.count; ++i)
    if (dir_table.table[i].file_id == file_id &&
        dir_table.table[i].upload_time == upload_time)
      return true;
  return false;
}

// Adds a header; with `skip_known` a header whose file id and upload time
// are already in the table is left out (the same header stored twice).
static void add_header(const std::uint8_t* bytes, int length, bool skip_known) {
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
  if (skip_known && dir_holds(info.file_number, info.upload_time)) {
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
  dir_table.changed = true;
}

void dir_add_pfh(const std::uint8_t* bytes, int length) {
  add_header(bytes, length, false);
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
          add_header(buf, n, true);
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
  // The search ignores case (a folder copied from a FAT disk may hold
  // "pb__0000.pfh"), so each file is opened by the name it was found under.
  const std::vector<std::string> names = file_search("PB__????.PFH", 10000);
  int largest = -1;
  for (const std::string& name : names) {
    const int number = header_file_number(name);
    std::printf("[PB__%04d.PFH]\r", number);
    if (number > largest) largest = number;
  }
  if (largest < 0) {
    dir_table.changed = false;
    return;
  }
  std::printf("\n");
  const int base = largest - (dir_files_loaded - 1);
  dir_table.dir_file_base = static_cast<std::int16_t>(base < 0 ? 0 : base);
  for (int number = dir_table.dir_file_base; number <= largest; ++number) {
    char name[32];
    header_file_name(name, sizeof name, number);
    const char* found = name;
    for (const std::string& n : names)
      if (header_file_number(n) == number) {
        found = n.c_str();
        break;
      }
    std::FILE* f = file_open(found, "rb");
    if (f == nullptr) {
      std::printf("Error: dir file not found.[%s]\n", name);
      continue;
    }
    std::printf("Loading dir file[%s]\n", name);
    load_header_file(f);
    file_close(f);
  }
  dir_table.changed = false;
}

// Removes the header files numbered above `last`, which the layout just
// written does not use: left in place they would be loaded again at the next
// start.
static void remove_unused_header_files(int last) {
  for (const std::string& name : file_search("PB__????.PFH", 10000))
    if (header_file_number(name) > last) file_remove(name.c_str());
}

// Writes the header files from dir_file_base, then pfhdir.hol. `announce`
// prints the "Write dir file" lines of the stop hook.
static bool save_directory(bool announce) {
  // The header files go first and pfhdir.hol after them, so that the heard
  // time ranges on disk never claim a header that did not reach its file.
  // At least one file is written, so an empty directory still leaves its
  // first header file.
  int i = 0;
  int number = dir_table.dir_file_base;
  for (;; ++number) {
    char name[32];
    header_file_name(name, sizeof name, number);
    if (announce) std::printf("Write dir file[%s]\n", name);
    durable_file d;
    bool ok = durable_begin(&d, name);
    std::uint32_t total = 0;
    while (ok && i < dir_table.count && total <= dir_file_limit) {
      const dir_entry& e = dir_table.table[i++];
      std::fwrite(e.pfh, 1, e.pfh_length, d.stream);
      total += e.pfh_length;
    }
    if (!ok || !durable_commit(&d)) {
      // A read-only folder or a full disk: the old file stays, and the files
      // after it (and pfhdir.hol) would be no better off.
      write_report_failure(name, write_fault::write_error);
      return false;
    }
    write_report_success(name, write_fault::write_error);
    if (i >= dir_table.count || number >= dir_file_last_number) break;
  }
  if (holes_store(&dir_holes, dir_holes_file, true) < 0) {
    write_report_failure(dir_holes_file, write_fault::write_error);
    return false;
  }
  write_report_success(dir_holes_file, write_fault::write_error);
  remove_unused_header_files(number);
  dir_table.changed = false;
  return true;
}

void dir_save() { (void)save_directory(true); }

bool dir_checkpoint() { return save_directory(false); }

void dir_note_change() { dir_table.changed = true; }

bool dir_changed() { return dir_table.changed; }

void plrdirf_test_reset() {
  for (int i = 0; i < dir_table.count; ++i) std::free(dir_table.table[i].pfh);
  dir_table = dir_state{};
}
