// broadcast/plrdirf.cpp: see plrdirf.h.
#include "broadcast/plrdirf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "broadcast/holes.h"
#include "broadcast/pass_log.h"
#include "broadcast/pfh.h"
#include "broadcast/write_report.h"
#include "platform/files.h"

static constexpr const char* dir_holes_file = "pfhdir.hol";
// Each header file is closed once it exceeds this, by at most one header.
static constexpr std::uint32_t dir_file_limit = 25000;
static constexpr int dir_file_last_number = 9999;
static constexpr int dir_file_names = dir_file_last_number + 1;
static constexpr int load_buffer_bytes = 1024;

namespace {
struct dir_state {
  std::vector<dir_entry> table;
  std::unordered_map<std::uint32_t, int> index;  // file id -> entry
  std::uint64_t bytes = 0;  // header bytes held, as the save writes them
  std::uint64_t test_byte_limit = 0;
  bool changed = false;  // headers or time line differ from what is saved
  // The copies live as long as the table: to the program's end.
  ~dir_state() {
    for (dir_entry& e : table) std::free(e.pfh);
  }
};
}  // namespace

// Holds a vector and a hash map, which cannot be constant-initialized.
static dir_state dir_table;

static void header_file_name(char* out, int size, int number) {
  std::snprintf(out, static_cast<std::size_t>(size), "PB__%04d.PFH", number);
}

int dir_count() { return static_cast<int>(dir_table.table.size()); }

void dir_get(int i, dir_entry* e) {
  *e = dir_table.table[static_cast<std::size_t>(i)];
}

int dir_find(std::uint32_t file_id) {
  const auto it = dir_table.index.find(file_id);
  return it == dir_table.index.end() ? -1 : it->second;
}

// What the header files PB__0000 to the last name can hold. The
// save starts a new file only once one holds more than dir_file_limit
// bytes, so every file but the last takes more than that: a table of at
// most (files x limit) bytes always fits.
static std::uint64_t byte_limit() {
  if (dir_table.test_byte_limit != 0) return dir_table.test_byte_limit;
  return static_cast<std::uint64_t>(dir_file_names) * dir_file_limit;
}

int dir_add_pfh(const std::uint8_t* bytes, int length) {
  pfh_info info;
  const int result = pfh_parse(&info, bytes, length);
  if (result != 0) {
    std::printf("Error: PFH error[%d]\n", result);
    return dir_bad_header;
  }
  const int at = dir_find(info.file_number);
  std::uint64_t held = dir_table.bytes;
  if (at >= 0) {
    const dir_entry& old = dir_table.table[static_cast<std::size_t>(at)];
    // The newer upload wins; the same header heard again changes nothing.
    if (info.upload_time <= old.upload_time) return dir_known;
    held -= old.pfh_length;
  }
  if (held + static_cast<std::uint64_t>(length) > byte_limit()) {
    std::printf("Error: dir entry full\n");
    return dir_refused;
  }
  auto* copy = static_cast<std::uint8_t*>(
      std::malloc(length > 0 ? static_cast<std::size_t>(length) : 1));
  if (copy == nullptr) {
    std::printf("Error: dir entry allocation error\n");
    return dir_refused;
  }
  std::memcpy(copy, bytes, static_cast<std::size_t>(length));
  const dir_entry e{info.file_number, info.upload_time,
                    static_cast<std::uint16_t>(length), copy};
  dir_table.bytes = held + static_cast<std::uint64_t>(length);
  dir_table.changed = true;
  if (at >= 0) {
    dir_entry& old = dir_table.table[static_cast<std::size_t>(at)];
    std::free(old.pfh);
    old = e;
    return dir_replaced;
  }
  dir_table.index.emplace(info.file_number, dir_count());
  dir_table.table.push_back(e);
  pass_log_dir_new();
  return dir_added;
}

// Reads the headers of one header file, one after another, into the table.
static void load_header_file(const std::vector<std::uint8_t>& file) {
  std::uint8_t buf[load_buffer_bytes];
  int n = 0;
  // Bytes of the current item still to come: the 3 id/length bytes first,
  // then its data. The two magic bytes are taken unchecked (pfh_parse tests
  // them).
  enum class part { magic, item_head, item_data };
  part at = part::magic;
  int need = 2;
  for (const std::uint8_t c : file) {  // a header cut off by the end is
                                       // dropped
    if (n >= load_buffer_bytes) {
      // A header that fills the buffer without its terminator is dropped;
      // the byte just read starts the next one.
      n = 0;
      at = part::magic;
      need = 2;
    }
    buf[n++] = c;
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
          (void)dir_add_pfh(buf, n);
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

// The whole file in one read; false when it cannot be opened.
static bool read_whole(const char* name, std::vector<std::uint8_t>* out) {
  std::FILE* f = file_open(name, "rb");
  if (f == nullptr) return false;
  out->clear();
  std::uint8_t chunk[65536];
  for (;;) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, f);
    out->insert(out->end(), chunk, chunk + got);
    if (got < sizeof chunk) break;
  }
  file_close(f);
  return true;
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
  const std::vector<std::string> names =
      file_search("PB__????.PFH", dir_file_names);
  std::vector<const std::string*> by_number(dir_file_names, nullptr);
  int largest = -1;
  int smallest = dir_file_names;
  for (const std::string& name : names) {
    const int number = header_file_number(name);
    std::printf("[PB__%04d.PFH]\r", number);
    if (by_number[static_cast<std::size_t>(number)] == nullptr)
      by_number[static_cast<std::size_t>(number)] = &name;
    if (number > largest) largest = number;
    if (number < smallest) smallest = number;
  }
  if (largest < 0) {
    dir_table.changed = false;
    return;
  }
  std::printf("\n");
  // Every file is read: each header heard stays in the directory, whatever
  // layout an earlier run left (pfhdir.hol vouches for all of them). The
  // save lays them out again from PB__0000.PFH.
  std::vector<std::uint8_t> bytes;
  for (int number = smallest; number <= largest; ++number) {
    char name[32];
    header_file_name(name, sizeof name, number);
    const std::string* found = by_number[static_cast<std::size_t>(number)];
    if (found == nullptr || !read_whole(found->c_str(), &bytes)) {
      std::printf("Error: dir file not found.[%s]\n", name);
      continue;
    }
    std::printf("Loading dir file[%s]\n", name);
    load_header_file(bytes);
  }
  dir_table.changed = false;
}

// Removes the header files numbered above `last`, which the layout just
// written does not use: left in place they would be loaded again at the next
// start.
static void remove_unused_header_files(int last) {
  for (const std::string& name : file_search("PB__????.PFH", dir_file_names))
    if (header_file_number(name) > last) file_remove(name.c_str());
}

// Writes the header files from PB__0000.PFH, then pfhdir.hol. `announce`
// prints the "Write dir file" lines of the stop hook.
static bool save_directory(bool announce) {
  // The header files go first and pfhdir.hol after them, so that the heard
  // time ranges on disk never claim a header that did not reach its file.
  // At least one file is written, so an empty directory still leaves its
  // first header file.
  std::size_t i = 0;
  const std::size_t count = dir_table.table.size();
  int number = 0;
  for (;; ++number) {
    char name[32];
    header_file_name(name, sizeof name, number);
    if (announce) std::printf("Write dir file[%s]\n", name);
    durable_file d;
    bool ok = durable_begin(&d, name);
    std::uint32_t total = 0;
    while (ok && i < count && total <= dir_file_limit) {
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
    // dir_add_pfh keeps the table within what the names can hold.
    if (i >= count || number >= dir_file_last_number) break;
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
  for (dir_entry& e : dir_table.table) std::free(e.pfh);
  dir_table.table.clear();
  dir_table = dir_state{};
}

void plrdirf_test_set_byte_limit(std::uint64_t bytes) {
  dir_table.test_byte_limit = bytes;
}
