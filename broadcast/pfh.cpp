// broadcast/pfh.cpp: see pfh.h.
#include "broadcast/pfh.h"

#include <cstdio>
#include <cstring>

#include "platform/files.h"

namespace {

// Header bytes from memory: never at or past `length`.
struct memory_source {
  const std::uint8_t* bytes;
  int length;
  int pos = 0;
  bool next(std::uint8_t* b) {
    if (pos >= length) return false;
    *b = bytes[pos++];
    return true;
  }
};

// Header bytes from an open file, one at a time.
struct file_source {
  std::FILE* f;
  bool next(std::uint8_t* b) {
    const int c = std::fgetc(f);
    if (c == EOF) return false;
    *b = static_cast<std::uint8_t>(c);
    return true;
  }
};

// One item as read: id, length and data.
struct pfh_item {
  std::uint16_t id = 0;
  std::uint8_t length = 0;
  std::uint8_t data[255];
};

}  // namespace

// Reads one whole item; false when the source ends inside it.
template <class Source>
static bool read_item(Source& src, pfh_item* item) {
  std::uint8_t lo = 0;
  std::uint8_t hi = 0;
  if (!src.next(&lo) || !src.next(&hi) || !src.next(&item->length))
    return false;
  item->id = static_cast<std::uint16_t>(lo | (hi << 8));
  for (int i = 0; i < item->length; ++i)
    if (!src.next(&item->data[i])) return false;
  return true;
}

// The item's data as a little-endian number of at most `width` bytes; an
// item shorter than the width fills only the low bytes.
static std::uint32_t item_number(const pfh_item& item, int width) {
  std::uint32_t v = 0;
  const int n = item.length < width ? item.length : width;
  for (int i = 0; i < n; ++i)
    v |= static_cast<std::uint32_t>(item.data[i]) << (8 * i);
  return v;
}

static void copy_text(char* field, int width, const pfh_item& item) {
  std::memset(field, 0, static_cast<std::size_t>(width));
  const int n = item.length < width ? item.length : width;
  std::memcpy(field, item.data, static_cast<std::size_t>(n));
}

static void keep_item(pfh_info* info, const pfh_item& item) {
  switch (item.id) {
    case pfh_item_file_number:
      info->file_number = item_number(item, 4);
      break;
    case pfh_item_file_name:
      copy_text(info->file_name, sizeof info->file_name, item);
      break;
    case pfh_item_file_ext:
      copy_text(info->file_ext, sizeof info->file_ext, item);
      break;
    case pfh_item_file_size:
      info->file_size = item_number(item, 4);
      break;
    case pfh_item_file_type:
      info->file_type = static_cast<std::uint8_t>(item_number(item, 1));
      break;
    case pfh_item_header_checksum:
      info->header_checksum = static_cast<std::uint16_t>(item_number(item, 2));
      break;
    case pfh_item_body_offset:
      info->body_offset = static_cast<std::uint16_t>(item_number(item, 2));
      break;
    case pfh_item_upload_time:
      info->upload_time = item_number(item, 4);
      break;
    default:
      break;
  }
}

// The walk shared by both parsers. The byte count and the sum take every
// byte from the magic through the terminator, except the data of the
// header-checksum item (its id and length are summed): the checksum is
// defined with that field taken as zero.
template <class Source>
static int parse_from(pfh_info* info, Source& src) {
  *info = pfh_info{};
  std::uint8_t m0 = 0;
  std::uint8_t m1 = 0;
  if (!src.next(&m0) || !src.next(&m1)) return 2;
  std::uint16_t count = 2;
  std::uint16_t sum = static_cast<std::uint16_t>(m0 + m1);
  if (m0 != pfh_magic_0 || m1 != pfh_magic_1) return 2;
  pfh_item item;
  bool ended = false;
  while (read_item(src, &item)) {
    count = static_cast<std::uint16_t>(count + 3 + item.length);
    sum = pfh_sum_item(sum, item.id, item.length, item.data);
    if (item.id == 0 && item.length == 0) {
      ended = true;
      break;
    }
    keep_item(info, item);
  }
  if (count != info->body_offset) return 3;
  // A header that does not end where it should never passes, even when the
  // items it does hold happen to sum right.
  if (!ended || sum != info->header_checksum) return 4;
  return 0;
}

int pfh_parse(pfh_info* info, const std::uint8_t* bytes, int length) {
  memory_source src{bytes, length};
  return parse_from(info, src);
}

int pfh_parse_file(const char* path, pfh_info* info) {
  std::FILE* f = file_open(path, "rb");
  if (f == nullptr) return 1;
  file_source src{f};
  const int result = parse_from(info, src);
  file_close(f);
  return result;
}

// Walks the items of bytes[0..length) up to the terminator; for each item
// before it calls `visit(item)`. Result: the header's length, or -1.
template <class Visit>
static int walk_items(const std::uint8_t* bytes, int length, Visit visit) {
  if (length < 2 || bytes[0] != pfh_magic_0 || bytes[1] != pfh_magic_1)
    return -1;
  int pos = 2;
  pfh_item_at item;
  for (;;) {
    switch (pfh_next_item(bytes, length, &pos, &item)) {
      case pfh_step::item:
        visit(item);
        break;
      case pfh_step::end:
        return pos;
      case pfh_step::cut_short:
        return -1;
    }
  }
}

int pfh_scan_length(const std::uint8_t* bytes, int length) {
  return walk_items(bytes, length, [](const pfh_item_at&) {});
}

bool pfh_find_item(const std::uint8_t* bytes, int length, std::uint16_t id,
                   const std::uint8_t** data, int* data_length) {
  int found_at = -1;
  int found_length = 0;
  const int end = walk_items(bytes, length, [&](const pfh_item_at& item) {
    if (item.id != id) return;
    found_at = item.data_at;
    found_length = item.length;
  });
  if (end < 0 || found_at < 0) return false;
  *data = bytes + found_at;
  *data_length = found_length;
  return true;
}

void pfh_get_text(pfh_text* text, const std::uint8_t* bytes, int length) {
  text->source[0] = '\0';
  text->destination[0] = '\0';
  text->title[0] = '\0';
  text->keywords[0] = '\0';
  // Texts are taken as the walk meets them, so those before a cut in the
  // header are kept.
  (void)walk_items(bytes, length, [&](const pfh_item_at& item) {
    char* slot = nullptr;
    switch (item.id) {
      case pfh_item_source:
        slot = text->source;
        break;
      case pfh_item_destination:
        slot = text->destination;
        break;
      case pfh_item_title:
        slot = text->title;
        break;
      case pfh_item_keywords:
        slot = text->keywords;
        break;
      default:
        break;
    }
    if (slot == nullptr) return;
    // The string ends at the first NUL within the data; the slot holds at
    // most 255 characters and its terminator.
    const auto* data = reinterpret_cast<const char*>(bytes + item.data_at);
    const auto width = static_cast<std::size_t>(item.length);
    const void* nul = std::memchr(data, '\0', width);
    const std::size_t n =
        nul == nullptr
            ? width
            : static_cast<std::size_t>(static_cast<const char*>(nul) - data);
    std::memcpy(slot, data, n);
    slot[n] = '\0';
  });
}

std::string pfh_item_text(const std::uint8_t* bytes, int length,
                          std::uint16_t id) {
  const std::uint8_t* data = nullptr;
  int n = 0;
  if (!pfh_find_item(bytes, length, id, &data, &n)) return "";
  const char* s = reinterpret_cast<const char*>(data);
  return std::string(s, strnlen(s, static_cast<std::size_t>(n)));
}
