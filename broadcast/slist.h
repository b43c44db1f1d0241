// broadcast/slist.h: the selection list (marks per file id), slist.dat.
#pragma once

#include <cstdint>

struct slist_rec {
  std::uint32_t file_id;  // never 0 in a valid record
  std::uint32_t mark;
  std::uint32_t upload_time;
};

// Mark values; a record holds exactly one.
inline constexpr std::uint32_t mark_grab_all = 0;
inline constexpr std::uint32_t mark_downloaded = 1;
inline constexpr std::uint32_t mark_auto = 2;
inline constexpr std::uint32_t mark_never = 4;
inline constexpr std::uint32_t mark_priority = 8;
inline constexpr std::uint32_t mark_not_on_satellite = 16;
inline constexpr int slist_capacity = 1000;

[[nodiscard]] int slist_count();
void slist_get(int i, slist_rec* r);
void slist_put(int i, const slist_rec* r);
[[nodiscard]] int slist_find(std::uint32_t file_id);
[[nodiscard]] int slist_find_mark(std::uint32_t mark);
[[nodiscard]] std::uint16_t slist_mark_of(std::uint32_t file_id);
bool slist_set_mark(std::uint32_t file_id, std::uint32_t mark);
void slist_add(const slist_rec* r);
// slist_read: at most 1000 records, ending at a short record or a file id of
// 0. slist_write (durable): the records marked 2, 4 or 8 first, then those
// marked downloaded (a record with both kinds of bit once, among the
// first); marks 0 and 16 are not written. Results: records read / written,
// -1 when slist.dat cannot be opened / created or written (the old file
// then stays).
int slist_read();
int slist_write();

// True when a mark or a record changed since slist.dat was last read or
// written.
[[nodiscard]] bool slist_changed();

void slist_test_reset();
