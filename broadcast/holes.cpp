// broadcast/holes.cpp: see holes.h.
#include "broadcast/holes.h"

#include <cinttypes>
#include <cstdlib>
#include <new>

#include "platform/files.h"

static constexpr std::uint32_t last_position = 0xFFFFFFFFu;

// dir_holes must hold its open hole before anything has run, without an
// allocation: this static hole serves until the first change, and is never
// handed to free().
static constinit hole initial_dir_hole{nullptr, 0, last_position};
static constexpr std::uint64_t whole_range = std::uint64_t{1} << 32;
constinit holes_record dir_holes{
    {&initial_dir_hole, &initial_dir_hole}, 1, whole_range};

// Lines of a .hol file are read this many characters at a time.
static constexpr int hol_line_chars = 63;

static void release_hole(hole* h) {
  if (h != &initial_dir_hole) std::free(h);
}

static std::uint64_t span(const hole* h) {
  return static_cast<std::uint64_t>(h->last) - h->first + 1;
}

static hole* first_hole(const holes_record* r) {
  return static_cast<hole*>(r->holes.head);
}

static hole* new_hole(std::uint32_t first, std::uint32_t last) {
  void* block = std::malloc(sizeof(hole));
  if (block == nullptr) return nullptr;
  hole* h = new (block) hole;
  h->link = nullptr;
  h->first = first;
  h->last = last;
  return h;
}

// Links `h` after `prev` (at the head when prev is null), keeping the tail.
static void link_after(holes_record* r, hole* prev, hole* h) {
  if (prev == nullptr) {
    h->link = first_hole(r);
    r->holes.head = h;
  } else {
    h->link = prev->link;
    prev->link = h;
  }
  if (h->link == nullptr) r->holes.tail = h;
}

// Unlinks and frees `h`, which follows `prev` (or is the head).
static void unlink_free(holes_record* r, hole* prev, hole* h) {
  if (prev == nullptr) {
    r->holes.head = h->link;
  } else {
    prev->link = h->link;
  }
  if (r->holes.tail == h) r->holes.tail = prev;
  r->missing_bytes -= span(h);
  release_hole(h);
  r->holes_count = static_cast<std::int16_t>(r->holes_count - 1);
}

holes_record* holes_new() {
  void* block = std::malloc(sizeof(holes_record));
  if (block == nullptr) return nullptr;
  holes_record* r = new (block) holes_record{};
  return r;
}

void holes_clear(holes_record* r) {
  hole* h = first_hole(r);
  while (h != nullptr) {
    hole* next = h->link;
    release_hole(h);
    h = next;
  }
  queue_init(&r->holes);
  r->holes_count = 0;
  r->missing_bytes = 0;
}

void holes_free(holes_record* r) {
  if (r == nullptr) return;
  holes_clear(r);
  std::free(r);
}

bool holes_append(holes_record* r, std::uint32_t first, std::uint32_t last) {
  hole* h = new_hole(first, last);
  if (h == nullptr) return false;
  queue_append(&r->holes, h);
  r->holes_count = static_cast<std::int16_t>(r->holes_count + 1);
  r->missing_bytes += span(h);
  return true;
}

bool holes_add_range(holes_record* r, std::uint32_t first, std::uint32_t last) {
  // Skip the holes that end before the range and do not touch it.
  hole* prev = nullptr;
  hole* h = first_hole(r);
  while (h != nullptr && static_cast<std::uint64_t>(h->last) + 1 < first) {
    prev = h;
    h = h->link;
  }
  if (h == nullptr || static_cast<std::uint64_t>(last) + 1 < h->first) {
    hole* n = new_hole(first, last);
    if (n == nullptr) return false;
    link_after(r, prev, n);
    r->holes_count = static_cast<std::int16_t>(r->holes_count + 1);
    r->missing_bytes += span(n);
    return true;
  }
  // `h` meets or touches the range: widen it and swallow the holes after it
  // that the widened hole now meets or touches.
  r->missing_bytes -= span(h);
  if (first < h->first) h->first = first;
  if (last > h->last) h->last = last;
  while (h->link != nullptr &&
         static_cast<std::uint64_t>(h->last) + 1 >= h->link->first) {
    hole* next = h->link;
    if (next->last > h->last) h->last = next->last;
    unlink_free(r, h, next);
  }
  r->missing_bytes += span(h);
  return true;
}

void holes_cut_at(holes_record* r, std::uint32_t length) {
  hole* prev = nullptr;
  hole* h = first_hole(r);
  while (h != nullptr) {
    hole* next = h->link;
    if (h->first >= length) {
      unlink_free(r, prev, h);
    } else {
      if (h->last >= length) {
        r->missing_bytes -= h->last - (length - 1);
        h->last = length - 1;
      }
      prev = h;
    }
    h = next;
  }
}

bool holes_drop_first_from(holes_record* r, std::uint32_t position) {
  hole* prev = nullptr;
  for (hole* h = first_hole(r); h != nullptr; prev = h, h = h->link) {
    if (h->first < position) continue;
    unlink_free(r, prev, h);
    return true;
  }
  return false;
}

bool holes_copy(holes_record* to, const holes_record* from) {
  holes_clear(to);
  for (const hole* h = first_hole(from); h != nullptr; h = h->link)
    if (!holes_append(to, h->first, h->last)) {
      holes_clear(to);
      return false;
    }
  return true;
}

bool holes_overlap(const holes_record* r, std::uint32_t offset,
                   std::uint32_t length) {
  // The end may be 2^32: it is kept in 64 bits so it never wraps to 0.
  const std::uint64_t end = static_cast<std::uint64_t>(offset) + length;
  // The holes ascend: none from the first that starts at or past the end on
  // can meet the range.
  for (const hole* h = first_hole(r); h != nullptr && h->first < end;
       h = h->link) {
    if (h->first <= offset && offset <= h->last) return true;
    if (offset <= h->first) return true;
  }
  return false;
}

int holes_remove_range(holes_record* r, std::uint32_t offset,
                       std::uint32_t length) {
  if (length == 0) return 0;
  const std::uint64_t end = static_cast<std::uint64_t>(offset) + length;
  bool changed = false;
  hole* prev = nullptr;
  hole* h = first_hole(r);
  // The holes are ascending and disjoint, so one walk meets every hole the
  // range touches, in order, and can stop at the first hole beyond it.
  while (h != nullptr && h->first < end) {
    hole* next = h->link;
    if (h->last < offset) {
      prev = h;
    } else if (h->first < offset) {
      if (h->last >= end) {
        // Strictly inside: the only case that needs memory, and the only
        // change the range makes, so failing here leaves the list as it was.
        hole* tail = new_hole(static_cast<std::uint32_t>(end), h->last);
        if (tail == nullptr) return -1;
        link_after(r, h, tail);
        h->last = offset - 1;
        r->holes_count = static_cast<std::int16_t>(r->holes_count + 1);
        r->missing_bytes -= length;
        return 1;
      }
      r->missing_bytes -= h->last - offset + 1;
      h->last = offset - 1;
      changed = true;
      prev = h;
    } else if (h->last >= end) {
      r->missing_bytes -= end - h->first;
      h->first = static_cast<std::uint32_t>(end);
      changed = true;
      break;
    } else {
      unlink_free(r, prev, h);
      changed = true;
    }
    h = next;
  }
  if (!changed) return 0;
  return r->holes_count == 0 ? 2 : 1;
}

// Reads an unsigned decimal number at *p; false when there is no digit or it
// does not fit in 32 bits.
static bool read_number(const char** p, std::uint32_t* value) {
  const char* s = *p;
  if (*s < '0' || *s > '9') return false;
  std::uint64_t v = 0;
  while (*s >= '0' && *s <= '9') {
    v = v * 10 + static_cast<std::uint64_t>(*s - '0');
    if (v > last_position) return false;
    ++s;
  }
  *p = s;
  *value = static_cast<std::uint32_t>(v);
  return true;
}

static bool is_separator(char c) {
  return c == ' ' || c == ',' || c == '\t' || c == '\r' || c == '\n';
}

int holes_read(holes_record* r, const char* name, hol_facts* facts) {
  holes_clear(r);
  hol_facts ignored;
  if (facts == nullptr) facts = &ignored;
  *facts = hol_facts{};
  std::FILE* f = file_open(name, "r");
  if (f == nullptr) return holes_append(r, 0, last_position) ? 1 : -1;
  char line[hol_line_chars + 1];
  int number = 0;
  while (text_read_line(f, line, sizeof line)) {
    ++number;
    const char* p = line;
    if (number == 1) {
      facts->pfh_received = line[0] == '1' ? 1 : 0;
      continue;
    }
    if (number == 2) {
      while (*p == ' ' || *p == '\t') ++p;
      std::uint32_t length = 0;
      if (read_number(&p, &length)) facts->file_length = length;
      continue;
    }
    if (number == 3) continue;  // the count: the hole lines decide
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    while (is_separator(*p)) ++p;
    if (!read_number(&p, &first)) continue;
    while (is_separator(*p)) ++p;
    if (!read_number(&p, &last)) continue;
    // A line with fewer than two numbers, or with its first above its last,
    // was not written by this program: it is skipped rather than trusted.
    if (first > last) continue;
    // Merging keeps the list ascending and disjoint even for a file whose
    // lines are out of order or overlap.
    if (!holes_add_range(r, first, last)) {
      file_close(f);
      return -1;
    }
  }
  file_close(f);
  return r->holes_count;
}

int holes_format(const holes_record* r, const hol_facts& facts,
                 std::string* text) {
  int count = 0;
  for (const hole* h = first_hole(r); h != nullptr; h = h->link) ++count;
  char line[48];
  std::snprintf(line, sizeof line, "%c pfh header received\r\n",
                facts.pfh_received == 1 ? '1' : '0');
  *text = line;
  std::snprintf(line, sizeof line, "%lu pfh file length\r\n",
                static_cast<unsigned long>(facts.file_length));
  *text += line;
  std::snprintf(line, sizeof line, "%d holes\r\n", count);
  *text += line;
  for (const hole* h = first_hole(r); h != nullptr; h = h->link) {
    std::snprintf(line, sizeof line, "%lu, %lu\r\n",
                  static_cast<unsigned long>(h->first),
                  static_cast<unsigned long>(h->last));
    *text += line;
  }
  return count;
}

int holes_store(const holes_record* r, const char* name, bool sync_folder,
                const hol_facts& facts) {
  std::string text;
  const int count = holes_format(r, facts, &text);
  durable_file d;
  if (!durable_begin(&d, name)) return -1;
  if (std::fwrite(text.data(), 1, text.size(), d.stream) != text.size())
    d.failed = true;
  const bool ok =
      sync_folder ? durable_commit(&d) : durable_commit_unsynced(&d);
  return ok ? count : -1;
}

int holes_write(holes_record* r, const char* name, const hol_facts& facts) {
  const std::int16_t kept_count = r->holes_count;
  const int result = holes_store(r, name, true, facts);
  holes_clear(r);
  r->holes_count = kept_count;
  return result;
}

std::uint16_t rcvd_percent(const holes_record* r, std::uint32_t file_length,
                           char* text) {
  if (file_length == 0) {
    std::snprintf(text, 8, "N/A");
    return 0;
  }
  // 64 bits: received * 100 would overflow 32 bits for files over 42 MB, and
  // holes beyond the length (not yet cut) must not wrap the count.
  const std::uint64_t missing = r->missing_bytes;
  const std::uint64_t length = file_length;
  const std::uint64_t received = missing >= length ? 0 : length - missing;
  const auto percent = static_cast<std::uint16_t>(received * 100 / length);
  // "%d%%" by hand: it is taken for every piece.
  int n = 0;
  const int p = percent;
  if (p >= 100) text[n++] = static_cast<char>('0' + p / 100);
  if (p >= 10) text[n++] = static_cast<char>('0' + p / 10 % 10);
  text[n++] = static_cast<char>('0' + p % 10);
  text[n++] = '%';
  text[n] = '\0';
  return percent;
}

void holes_test_reset() {
  holes_clear(&dir_holes);
  initial_dir_hole = hole{nullptr, 0, last_position};
  dir_holes = holes_record{};
  dir_holes.holes = frame_queue{&initial_dir_hole, &initial_dir_hole};
  dir_holes.holes_count = 1;
  dir_holes.missing_bytes = whole_range;
}
