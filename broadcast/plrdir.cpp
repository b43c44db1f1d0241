// broadcast/plrdir.cpp: see plrdir.h.
#include "broadcast/plrdir.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "broadcast/dl_files.h"
#include "broadcast/holes.h"
#include "broadcast/pfh.h"
#include "broadcast/plrdirf.h"
#include "broadcast/rules.h"
#include "console/render.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "settings/flags.h"
#include "settings/settings.h"

constinit frame_queue partial_pfh_list{};
constinit bool dir_up_to_date = false;

static constexpr int dir_bcast_header_bytes = 17;
static constexpr int pfh_buffer_bytes = pfh_assembly_bytes;
static constexpr int partial_pfh_max = 3;
static constexpr std::uint8_t flag_last_fragment = 0x20;
static constexpr std::uint8_t flag_newest = 0x40;

static std::uint32_t get_le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) |
         (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) |
         (static_cast<std::uint32_t>(p[3]) << 24);
}

// A single hole left means no gap below the newest header heard (the range
// above it always stays open); the newest entry's flag then declares the
// directory complete.
// A time line with no hole left (ranges heard up to its top) has nothing
// to ask for, so it is up to date whatever the flags say.
static void up_to_date_test(std::uint8_t flags) {
  const bool newest_heard =
      (flags & flag_newest) != 0 && dir_holes.holes_count == 1;
  const bool all_heard = dir_holes.holes_count == 0 && !dir_up_to_date;
  if (newest_heard || all_heard) {
    dir_up_to_date = true;
    if (monitor) std::printf("Directory Up-To-Date\n");
  }
  if (dir_up_to_date && dir_holes.holes_count > 1) {
    dir_up_to_date = false;
    if (monitor) std::printf("Directory Up-To-Date OFF\n");
  }
}

static pfh_assembly* find_assembly(std::uint32_t file_id) {
  for (void* p = partial_pfh_list.head; p != nullptr; p = queue_next(p)) {
    auto* r = static_cast<pfh_assembly*>(p);
    if (r->file_id == file_id) return r;
  }
  return nullptr;
}

const pfh_assembly* pfh_assembly_find(std::uint32_t file_id) {
  return find_assembly(file_id);
}

static void free_assembly(pfh_assembly* r) {
  holes_clear(&r->holes);
  std::free(r);
}

static pfh_assembly* assembly_record(std::uint32_t file_id) {
  pfh_assembly* r = find_assembly(file_id);
  if (r != nullptr) return r;
  if (queue_count(&partial_pfh_list) >= partial_pfh_max) {
    // The oldest assembly gives way; its fragments must be heard again.
    auto* oldest = static_cast<pfh_assembly*>(partial_pfh_list.tail);
    queue_remove(&partial_pfh_list, oldest);
    free_assembly(oldest);
  }
  void* block = std::malloc(sizeof(pfh_assembly));
  if (block == nullptr) fatal_check("plrdir", 84);
  r = new (block) pfh_assembly{};
  if (!holes_append(&r->holes, 0, pfh_buffer_bytes - 1))
    fatal_check("plrdir", 84);
  r->file_id = file_id;
  queue_push_front(&partial_pfh_list, r);
  return r;
}

void dir_bcast_handle(const std::uint8_t* info, int length) {
  // Too short to hold its own header: nothing in it can be trusted.
  if (length < dir_bcast_header_bytes) return;
  const std::uint8_t flags = info[0];
  const std::uint32_t file_id = get_le32(info + 1);
  const std::uint32_t offset = get_le32(info + 5);
  const std::uint32_t t_old = get_le32(info + 9);
  const std::uint32_t t_new = get_le32(info + 13);
  const std::uint32_t range_length = t_new - t_old + 1;
  const unsigned long id = file_id;

  if (!holes_overlap(&dir_holes, t_old, range_length)) {
    if (monitor) std::printf("Dir %lx heard.\n", id);
    up_to_date_test(flags);
    return;
  }

  pfh_assembly* r = assembly_record(file_id);
  // A fragment reaching past the buffer is cut to fit; only what was stored
  // leaves the holes.
  std::uint32_t data_length =
      static_cast<std::uint32_t>(length - dir_bcast_header_bytes);
  if (offset >= pfh_buffer_bytes) {
    data_length = 0;
  } else if (data_length > pfh_buffer_bytes - offset) {
    data_length = pfh_buffer_bytes - offset;
  }
  if (data_length > 0)
    std::memcpy(r->pfh_buf + offset, info + dir_bcast_header_bytes,
                data_length);
  holes_remove_range(&r->holes, offset, data_length);
  if ((flags & flag_last_fragment) != 0) {
    // Kept within the buffer, so a header longer than 500 bytes can only
    // fail to parse, never be read past the buffer.
    const std::uint64_t end =
        static_cast<std::uint64_t>(offset) + (length - dir_bcast_header_bytes);
    r->pfh_length = static_cast<std::uint16_t>(
        end > pfh_buffer_bytes ? pfh_buffer_bytes : end);
    // The open rest of the buffer behind the header's last byte.
    holes_drop_first_from(&r->holes, r->pfh_length);
  }
  if (r->holes.holes_count > 0 && r->pfh_length == 0) {
    // Some satellites send a header that fills one frame, or every fragment
    // of a split one, without the last-fragment flag: a header that lies
    // whole (terminator and good checksum) in the bytes received from 0
    // without a gap is complete.
    const hole* h = static_cast<const hole*>(r->holes.holes.head);
    const int prefix = static_cast<int>(h->first);
    const int scanned = pfh_scan_length(r->pfh_buf, prefix);
    pfh_info probe{};
    if (scanned > 0 && pfh_parse(&probe, r->pfh_buf, scanned) == 0) {
      r->pfh_length = static_cast<std::uint16_t>(scanned);
      holes_cut_at(&r->holes, r->pfh_length);
    }
  }
  if (r->holes.holes_count > 0) {
    if (monitor)
      std::printf("Dir %lx heard. split PFH flags:%02x offset:%lu\n", id,
                  static_cast<unsigned>(flags),
                  static_cast<unsigned long>(offset));
    return;
  }

  // Complete.
  if (settings.verbose && monitor)
    std::printf(
        "Dir flags:%02x file_id:%lx offset:%lx t_old:%lu t_new:%lu len:%d\n",
        static_cast<unsigned>(flags), id, static_cast<unsigned long>(offset),
        static_cast<unsigned long>(t_old), static_cast<unsigned long>(t_new),
        length);
  if (r->pfh_length == 0) {
    // All 500 bytes came without a fragment marking the end: the header
    // ends at its own terminator, if it has one within the buffer.
    const int scanned = pfh_scan_length(r->pfh_buf, pfh_buffer_bytes);
    r->pfh_length =
        static_cast<std::uint16_t>(scanned > 0 ? scanned : pfh_buffer_bytes);
  }
  pfh_info pfh{};
  pfh_text text{};
  const bool parsed = pfh_parse(&pfh, r->pfh_buf, r->pfh_length) == 0;
  if (parsed) pfh_get_text(&text, r->pfh_buf, r->pfh_length);
  if (monitor) {
    // The header's texts are anyone's: shown, never obeyed by the terminal.
    const bool utf8 = console_utf8();
    std::printf("Dir %lx Size:%6ld Subject:%s To:%s From:%s%s\n", id,
                static_cast<long>(pfh.file_size),
                render_field(text.title, sizeof text.title, 25, utf8).c_str(),
                render_field(text.destination, sizeof text.destination, 6, utf8)
                    .c_str(),
                render_field(text.source, sizeof text.source, 6, utf8).c_str(),
                parsed ? "" : " Err");
  }
  const int added = dir_add_pfh(r->pfh_buf, r->pfh_length);
  if (added == dir_added) rules_header_heard(r->pfh_buf, r->pfh_length);
  queue_remove(&partial_pfh_list, r);
  free_assembly(r);
  // The range counts as heard once its header is kept, or when the header
  // is bad (asking again brings the same bytes). A header the directory had
  // no room for leaves its range open, to be asked for again.
  if (added != dir_refused &&
      holes_remove_range(&dir_holes, t_old, range_length) > 0)
    dir_note_change();
  if (added == dir_added || added == dir_replaced)
    dl_files_header_taken(file_id);
  // The newest entry that was not kept does not make the directory whole.
  up_to_date_test(added == dir_refused
                      ? static_cast<std::uint8_t>(flags & ~flag_newest)
                      : flags);
}

void plrdir_test_reset() {
  while (auto* r = static_cast<pfh_assembly*>(queue_pop(&partial_pfh_list)))
    free_assembly(r);
  dir_up_to_date = false;
}
