// upload/ul_header.cpp: see ul_header.h.
#include "upload/ul_header.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/files.h"
#include "wire/pfh_format.h"

namespace {
// Where the items that the patch reads or writes lie in the header.
struct header_walk {
  int file_number_at = -1;  // data of the last item 0x01
  int checksum_at = -1;     // data of the last item 0x0A
  int body_offset = -1;
  int header_length = 0;  // magic through terminator
  std::uint32_t sum = 0;  // every byte but the checksum data, mod 65536
};
}  // namespace

// The PACSAT File Header's rules: the checksum covers the whole header with
// the checksum data taken as zero, and BODY_OFFSET is the header's length.
static ul_header_verdict walk_header(const std::uint8_t* b, int length,
                                     header_walk* w) {
  if (length <= 0) return ul_header_verdict::empty;
  if (length < 2 || b[0] != pfh_magic_0 || b[1] != pfh_magic_1)
    return ul_header_verdict::no_header;
  w->sum = pfh_magic_0 + pfh_magic_1;
  int pos = 2;
  pfh_item_at item;
  for (;;) {
    const pfh_step step = pfh_next_item(b, length, &pos, &item);
    if (step == pfh_step::cut_short) return ul_header_verdict::cut_short;
    if (step == pfh_step::end) break;
    const int at = item.data_at;
    const int len = item.length;
    if (item.id == pfh_item_file_number) w->file_number_at = len == 4 ? at : -1;
    if (item.id == pfh_item_header_checksum)
      w->checksum_at = len == 2 ? at : -1;
    if (item.id == pfh_item_body_offset)
      w->body_offset = len >= 2 ? (b[at] | b[at + 1] << 8) : -1;
    w->sum = pfh_sum_item(static_cast<std::uint16_t>(w->sum), item.id,
                          static_cast<std::uint8_t>(len), b + at);
  }
  // The terminator's three zero bytes add nothing to the sum.
  w->header_length = pos;
  w->sum &= 0xFFFF;
  if (w->file_number_at < 0 || w->checksum_at < 0)
    return ul_header_verdict::incomplete;
  if (w->body_offset != w->header_length) return ul_header_verdict::incomplete;
  const std::uint32_t stored = b[w->checksum_at] | b[w->checksum_at + 1] << 8;
  return stored == w->sum ? ul_header_verdict::valid
                          : ul_header_verdict::bad_checksum;
}

ul_header_verdict ul_header_check(const std::uint8_t* bytes, int length) {
  header_walk w;
  return walk_header(bytes, length, &w);
}

// BODY_OFFSET is 16 bits, so no valid header is longer than this.
static constexpr std::size_t header_limit = 0xFFFF;

ul_header_verdict ul_header_check_file(const char* name) {
  std::FILE* f = file_open(name, "rb");
  if (f == nullptr) return ul_header_verdict::unreadable;
  std::vector<std::uint8_t> head(header_limit);
  const std::size_t got = std::fread(head.data(), 1, head.size(), f);
  const bool failed = std::ferror(f) != 0;
  file_close(f);
  if (failed) return ul_header_verdict::unreadable;
  return ul_header_check(head.data(), static_cast<int>(got));
}

const char* ul_header_reason(ul_header_verdict v) {
  switch (v) {
    case ul_header_verdict::valid:
      return "";
    case ul_header_verdict::empty:
      return "it is empty";
    case ul_header_verdict::no_header:
      return "it does not begin with a PACSAT file header";
    case ul_header_verdict::cut_short:
      return "its PACSAT file header is cut short";
    case ul_header_verdict::bad_checksum:
      return "its PACSAT file header checksum is wrong";
    case ul_header_verdict::incomplete:
      return "its PACSAT file header lacks a file number, header checksum "
             "or body offset";
    case ul_header_verdict::unreadable:
      return "it cannot be read";
  }
  return "";
}

bool ul_header_patch(std::uint8_t* bytes, int length, std::uint32_t file_no,
                     ul_header_span* changed) {
  header_walk w;
  if (walk_header(bytes, length, &w) != ul_header_verdict::valid) return false;
  std::uint32_t sum = w.sum;
  for (int i = 0; i < 4; ++i) {
    const auto v = static_cast<std::uint8_t>(file_no >> (8 * i));
    sum = sum - bytes[w.file_number_at + i] + v;
    bytes[w.file_number_at + i] = v;
  }
  sum &= 0xFFFF;
  bytes[w.checksum_at] = static_cast<std::uint8_t>(sum);
  bytes[w.checksum_at + 1] = static_cast<std::uint8_t>(sum >> 8);
  changed->first = std::min(w.file_number_at, w.checksum_at);
  changed->end = std::max(w.file_number_at + 4, w.checksum_at + 2);
  return true;
}

int ul_header_set_file_number(const char* name, std::uint32_t file_no) {
  std::FILE* f = file_open(name, "r+b");
  if (f == nullptr) return ul_header_io_error;
  std::vector<std::uint8_t> head(header_limit);
  const std::size_t got = std::fread(head.data(), 1, head.size(), f);
  if (std::ferror(f) != 0) {
    file_close(f);
    return ul_header_io_error;
  }
  ul_header_span span;
  if (!ul_header_patch(head.data(), static_cast<int>(got), file_no, &span)) {
    file_close(f);
    return ul_header_invalid;
  }
  // Items 0x01 and 0x0A lie close together: one write covers both, so the
  // number and its checksum reach the disk together.
  bool ok = file_write_at(f, span.first, head.data() + span.first,
                          static_cast<std::size_t>(span.end - span.first)) &&
            file_sync(f);
  if (!file_close(f)) ok = false;
  return ok ? ul_header_patched : ul_header_io_error;
}
