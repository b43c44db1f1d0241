// broadcast/download_check.cpp: see download_check.h.
#include "broadcast/download_check.h"

#include <cstddef>

#include "broadcast/pfh.h"
#include "platform/files.h"

static constexpr int pfh_buffer_bytes = download_header_bytes;
static constexpr int mismatch_slots = 8;
// Every finished file is read back whole to check its body: in large reads.
static constexpr std::size_t sum_buffer_bytes = 65536;

namespace {
// A finished file whose body did not match its header's BODY_CHECKSUM.
struct body_mismatch {
  std::uint32_t file_id = 0;  // 0: slot free
  std::uint64_t hash = 0;     // of the whole .act as it was then
};
struct check_state {
  body_mismatch mismatches[mismatch_slots];
  int next_mismatch = 0;
  std::uint8_t sum_buf[sum_buffer_bytes];  // body_sum's reads
};
}  // namespace

static constinit check_state local{};

static std::uint32_t get_le(const std::uint8_t* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i)
    v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  return v;
}

// The 16-bit sum of bytes [from, to) of the open file; false on a read error
// or when the file ends before `to`.
static bool body_sum(int fd, std::uint32_t from, std::uint32_t to,
                     std::uint16_t* sum) {
  // Every finished file is read back whole: in large reads.
  std::uint8_t* const buf = local.sum_buf;
  std::int64_t at = from;
  std::uint32_t left = to - from;
  std::uint16_t s = 0;
  while (left > 0) {
    const std::size_t want = left < sum_buffer_bytes ? left : sum_buffer_bytes;
    if (file_fd_read_at(fd, at, buf, want) != static_cast<std::int64_t>(want))
      return false;
    for (std::size_t i = 0; i < want; ++i)
      s = static_cast<std::uint16_t>(s + buf[i]);
    left -= static_cast<std::uint32_t>(want);
    at += static_cast<std::int64_t>(want);
  }
  *sum = s;
  return true;
}

download_verdict download_check(const download_record* r,
                                std::int64_t act_size) {
  const int got = act_size < pfh_buffer_bytes ? static_cast<int>(act_size)
                                              : pfh_buffer_bytes;
  const int length = pfh_scan_length(r->pfh_buf, got);
  pfh_info pfh;
  if (length < 0 || pfh_parse(&pfh, r->pfh_buf, length) != 0)
    return download_verdict::unsound;
  const std::uint8_t* item = nullptr;
  int item_length = 0;
  if (!pfh_find_item(r->pfh_buf, length, pfh_item_file_size, &item,
                     &item_length))
    return download_verdict::sound;
  const std::uint32_t size = pfh.file_size;
  if (!pfh_find_item(r->pfh_buf, length, pfh_item_body_checksum, &item,
                     &item_length))
    return act_size >= size ? download_verdict::sound
                            : download_verdict::unsound;
  const std::uint16_t expected = static_cast<std::uint16_t>(
      get_le(item, item_length < 2 ? item_length : 2));
  std::uint16_t sum = 0;
  if (size < pfh.body_offset || act_size < size)
    return download_verdict::unsound;
  if (!body_sum(r->act_fd, pfh.body_offset, size, &sum))
    return download_verdict::unsound;
  return sum == expected ? download_verdict::sound
                         : download_verdict::body_mismatch;
}

// FNV-1a over the first `length` bytes of the open file; false on a read
// error or a short file.
static bool content_hash(int fd, std::uint64_t length, std::uint64_t* hash) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  std::uint8_t buf[4096];
  std::int64_t at = 0;
  while (length > 0) {
    const std::size_t want = length < sizeof buf ? length : sizeof buf;
    if (file_fd_read_at(fd, at, buf, want) != static_cast<std::int64_t>(want))
      return false;
    at += static_cast<std::int64_t>(want);
    for (std::size_t i = 0; i < want; ++i) {
      h ^= buf[i];
      h *= 0x100000001b3ull;
    }
    length -= want;
  }
  *hash = h;
  return true;
}

bool download_check_mismatch_repeats(const download_record* r,
                                     std::uint64_t length) {
  std::uint64_t hash = 0;
  if (!content_hash(r->act_fd, length, &hash)) return false;
  for (body_mismatch& m : local.mismatches)
    if (m.file_id == r->file_id) {
      if (m.hash == hash) {
        m = body_mismatch{};
        return true;
      }
      m.hash = hash;
      return false;
    }
  local.mismatches[local.next_mismatch] = {r->file_id, hash};
  local.next_mismatch = (local.next_mismatch + 1) % mismatch_slots;
  return false;
}

void download_check_test_reset() { local = check_state{}; }
