// broadcast/slist.h: the selection list (marks per file id), slist.dat.
//
// The table grows with the files marked and downloaded; it has no fixed
// size. Lookups by file id and by the marks automatic requests ask for
// (Priority, Auto) take constant or logarithmic time.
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

[[nodiscard]] int slist_count();
void slist_get(int i, slist_rec* r);
// Stores `r` as record i (0 <= i < slist_count()).
void slist_put(int i, const slist_rec* r);
// The index of the first record of `file_id`, -1 if none.
[[nodiscard]] int slist_find(std::uint32_t file_id);
// The index of the first record (in table order) whose mark equals `mark`,
// -1 if none.
[[nodiscard]] int slist_find_mark(std::uint32_t mark);
// The low 16 bits of the mark of `file_id`'s first record, 0 if none.
[[nodiscard]] std::uint16_t slist_mark_of(std::uint32_t file_id);
// Sets the whole mark of `file_id`'s record, appending {file_id, mark, 0}
// when it has none. true: the table has no fixed size, so it always is.
bool slist_set_mark(std::uint32_t file_id, std::uint32_t mark);
// Appends a record.
void slist_add(const slist_rec* r);
// slist_read: every record, ending at a short record or a file id of 0.
// slist_write (durable): the records marked 2, 4 or 8 first, then those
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
