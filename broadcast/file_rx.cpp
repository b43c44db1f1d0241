// broadcast/file_rx.cpp: see file_rx.h.
//
// A piece goes down one way: its range leaves the record's holes here, its
// bytes go to download_disk (gathered, written), and a record with no hole
// left is handed to download_disk to be finished. Downloads pushed out of
// the open table keep their records in memory (parked, download.h), so that
// taking one up again reads nothing back; what download_disk hands back (a
// finished file whose .act could not be synced) is received again here.
#include "broadcast/file_rx.h"

#include <cstdio>
#include <cstring>

#include "broadcast/dl_files.h"
#include "broadcast/download.h"
#include "broadcast/download_disk.h"
#include "broadcast/holes.h"
#include "broadcast/pass_log.h"
#include "broadcast/pfh.h"
#include "broadcast/piece_line.h"
#include "broadcast/plrdirf.h"
#include "broadcast/rcvd.h"
#include "broadcast/rules.h"
#include "broadcast/slist.h"
#include "settings/flags.h"
#include "settings/settings.h"

static constexpr int file_bcast_header_bytes = 9;
static constexpr int pfh_buffer_bytes = download_header_bytes;
static constexpr std::uint32_t last_position = 0xFFFFFFFFu;
static constexpr int name_bytes = 32;
// Parked records beyond this give up their memory, clean ones first. A
// record is about 600 bytes: this many keep the partly heard files of a
// large archive in memory (about 10 MB at most), so that taking one up
// again costs no reading back.
static constexpr int parked_max = 16384;
static constexpr std::uint8_t flag_last_piece = 0x20;

namespace {
struct file_rx_state {
  std::uint32_t last_skipped_id = 0xFFFFFFFFu;  // last unwanted file shown
};
}  // namespace

static constinit file_rx_state local{};

static void make_name(char* out, std::uint32_t file_id, const char* ext) {
  std::snprintf(out, name_bytes, "%lx.%s", static_cast<unsigned long>(file_id),
                ext);
}

static std::uint32_t get_le(const std::uint8_t* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i)
    v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  return v;
}

const download_record* file_rx_find(std::uint32_t file_id) {
  return download_find_kept(file_id);
}

int file_rx_holes(std::uint32_t file_id, holes_record* out,
                  std::uint32_t* file_length) {
  hol_facts facts;
  int result = 0;
  if (const download_record* r = download_find_kept(file_id)) {
    facts = download_facts(r);
    result = holes_copy(out, &r->holes) ? out->holes_count : -1;
  } else {
    char hol[name_bytes];
    make_name(hol, file_id, "hol");
    result = holes_read(out, hol, &facts);
  }
  if (file_length != nullptr) *file_length = facts.file_length;
  return result;
}

int file_rx_dirty_count() { return download_dirty_count(); }

// Keeps a record pushed out of download_list, its .act closed. Beyond
// parked_max the oldest clean record is freed (after a commit when none is
// clean), so memory stays bounded on a satellite with many files.
static void park(download_record* r) {
  download_disk_close(r);
  if (download_park(r) <= parked_max) return;
  if (download_drop_oldest_clean()) return;
  (void)download_disk_commit();
  (void)download_drop_oldest_clean();  // none stored: keep them all
}

// Pushes the least recently used open download out (parked) when the open
// table is full, announced on the monitor when `announce`.
static void make_room(bool announce) {
  if (queue_count(&download_list) < download_open_max) return;
  auto* oldest = static_cast<download_record*>(download_list.tail);
  queue_remove(&download_list, oldest);
  if (announce && monitor)
    std::printf("Storing partial message %lx.\n",
                static_cast<unsigned long>(oldest->file_id));
  park(oldest);
}

// Takes a piece for the .act file (download_disk gathers and writes it);
// the first 500 bytes of the file are mirrored in pfh_buf.
static void write_piece(download_record* r, std::uint32_t offset,
                        const std::uint8_t* data, std::uint32_t length) {
  download_mark_dirty(r);
  if (offset < pfh_buffer_bytes) {
    const std::uint32_t room = pfh_buffer_bytes - offset;
    std::memcpy(r->pfh_buf + offset, data, length < room ? length : room);
  }
  download_disk_take(r, offset, data, length);
}

// Looks for the file's own header in the received prefix of the file (at
// most 500 bytes), once a piece below byte 500 has arrived.
static void scan_for_header(download_record* r, std::uint32_t offset) {
  if (r->pfh_received != 0 || offset >= pfh_buffer_bytes) return;
  const hole* h = static_cast<const hole*>(r->holes.holes.head);
  if (h != nullptr && h->first == 0) return;
  // With no hole left every byte is in; the buffer holds all it can.
  std::uint32_t prefix = h == nullptr ? pfh_buffer_bytes : h->first;
  if (prefix > pfh_buffer_bytes) prefix = pfh_buffer_bytes;
  const int length = pfh_scan_length(r->pfh_buf, static_cast<int>(prefix));
  if (length < 0) return;
  pfh_info pfh;
  // A header that does not parse is tried again with the next new data.
  if (pfh_parse(&pfh, r->pfh_buf, length) != 0) return;
  r->pfh_received = 1;
  r->pfh_length = static_cast<std::uint16_t>(length);
  // The directory keeps the newer of its header and the file's own.
  const int added = dir_add_pfh(r->pfh_buf, length);
  if (added == dir_added) rules_header_heard(r->pfh_buf, length);
  if (added == dir_added || added == dir_replaced)
    dl_files_header_taken(r->file_id);
  download_set_length(r, pfh.file_size);
}

// Starts the file with the directory's copy of its header.
static void header_from_directory(download_record* r) {
  if (r->pfh_received != 0) return;
  const int i = dir_find(r->file_id);
  if (i < 0) return;
  dir_entry e{};
  dir_get(i, &e);
  if (monitor)
    std::printf("Msg %lx PFH from directory len:%d\n",
                static_cast<unsigned long>(r->file_id),
                static_cast<int>(e.pfh_length));
  if (e.pfh_length >= pfh_buffer_bytes) return;
  std::uint8_t copy[pfh_buffer_bytes];
  std::memcpy(copy, e.pfh, e.pfh_length);
  if (holes_remove_range(&r->holes, 0, e.pfh_length) < 0) return;
  write_piece(r, 0, copy, e.pfh_length);
  scan_for_header(r, 0);
}

// Opens a download not in download_list; nullptr when it cannot be opened
// (the broadcast is then dropped).
static download_record* open_download(std::uint32_t file_id) {
  make_room(true);
  if (download_record* parked = download_unpark(file_id)) {
    // Its holes are in memory: only the file is opened again. Gone or
    // unreadable, what the record says cannot be trusted.
    if (!download_disk_reopen(parked)) {
      download_free(parked);
    } else {
      queue_push_front(&download_list, parked);
      header_from_directory(parked);
      return parked;
    }
  }
  download_record* r = download_new(file_id);
  if (r == nullptr) return nullptr;
  char hol[name_bytes];
  make_name(hol, file_id, "hol");
  hol_facts facts;
  const int read = holes_read(&r->holes, hol, &facts);
  r->pfh_received = facts.pfh_received;
  r->file_length = facts.file_length;
  if (read < 0 || !download_disk_open(r)) {
    download_free(r);
    return nullptr;
  }
  queue_push_front(&download_list, r);
  header_from_directory(r);
  return r;
}

// The file is received again from scratch; its .act stays in place. The
// record is left as a freshly opened one would be: the header is taken from
// the directory again where it is known, so that file requests (which skip
// the directory's header range) still ask for every missing byte.
static void receive_again(download_record* r) {
  holes_clear(&r->holes);
  holes_append(&r->holes, 0,
               r->file_length != 0 ? r->file_length - 1 : last_position);
  r->pfh_received = 0;
  download_mark_dirty(r);
  header_from_directory(r);
  char text[8];
  download_percent(r, text);
  rcvd_table_set(r->file_id, r->percent);
}

// Finished downloads download_disk could not make durable are received
// again: back among the open downloads.
static void take_back_returned() {
  while (download_record* r = download_disk_returned()) {
    receive_again(r);
    make_room(false);
    queue_push_front(&download_list, r);
  }
}

void file_rx_commit_start() { download_disk_commit_start(); }

int file_rx_commit() {
  const int stored = download_disk_commit();
  take_back_returned();
  return stored;
}

void file_rx_finish_start() { download_disk_finish_start(); }

void file_rx_finish() {
  download_disk_finish_wait();
  take_back_returned();
}

void file_rx_settle(bool frames_waiting) {
  download_disk_settle(frames_waiting);
  take_back_returned();
}

// The file's own bytes win over the directory's copy of its header: a
// satellite's log file grows under the same id, so the directory can hold
// an older header (another FILE_SIZE, other checksums). When a piece brings
// header bytes that differ from those in place, the header range counts as
// missing again and the header is taken anew from the file's own bytes.
static void mend_stale_header(download_record* r, std::uint32_t offset,
                              const std::uint8_t* data, std::uint32_t length) {
  if (r->pfh_received == 0 || r->pfh_length == 0 || offset >= r->pfh_length)
    return;
  const std::uint32_t room = r->pfh_length - offset;
  const std::uint32_t n = length < room ? length : room;
  if (std::memcmp(r->pfh_buf + offset, data, n) == 0) return;
  holes_add_range(&r->holes, 0, r->pfh_length - 1u);
  r->pfh_received = 0;
  download_mark_dirty(r);
}

// The first piece of a downloaded file carries its header: when that is a
// newer version than the directory holds, the directory takes it and the
// file is downloaded no more (dl_files_header_taken), so this version is
// received from its first piece on. true when that happened.
static bool newer_version_in(std::uint32_t file_id, const std::uint8_t* data,
                             std::uint32_t length) {
  const int n = pfh_scan_length(
      data,
      static_cast<int>(length < pfh_buffer_bytes ? length : pfh_buffer_bytes));
  pfh_info pfh;
  if (n < 0 || pfh_parse(&pfh, data, n) != 0 || pfh.file_number != file_id)
    return false;
  const int i = dir_find(file_id);
  if (i >= 0) {
    dir_entry e;
    dir_get(i, &e);
    if (pfh.upload_time <= e.upload_time) return false;
  }
  const int added = dir_add_pfh(data, n);
  if (added == dir_added) rules_header_heard(data, n);
  if (added != dir_added && added != dir_replaced) return false;
  dl_files_header_taken(file_id);
  return true;
}

void file_bcast_handle(const std::uint8_t* info, int length) {
  // An empty piece (a current server's answer for bytes past the end) is a
  // piece that brings no bytes; only a shorter field is broken.
  if (length < file_bcast_header_bytes) {
    std::printf("Error: rcv frame error\n");
    return;
  }
  const std::uint8_t flags = info[0];
  const std::uint32_t file_id = get_le(info + 1, 4);
  const std::uint8_t file_type = info[5];
  const std::uint32_t offset = get_le(info + 6, 3);
  const std::uint8_t* data = info + file_bcast_header_bytes;
  const auto data_length =
      static_cast<std::uint32_t>(length - file_bcast_header_bytes);
  const unsigned long id = file_id;

  std::uint16_t mark = slist_mark_of(file_id);
  if (mark == mark_downloaded && offset == 0 &&
      newer_version_in(file_id, data, data_length))
    mark = slist_mark_of(file_id);
  if (mark == mark_downloaded || mark == mark_never) {
    if (file_id == local.last_skipped_id) return;
    local.last_skipped_id = file_id;
    if (monitor) std::printf("Message %lx heard.\n", id);
    return;
  }
  if (settings.verbose && monitor)
    std::printf("Msg flags:%02x file_id:%lx file_type:%d offset:%lu len:%d\n",
                static_cast<unsigned>(flags), id, static_cast<int>(file_type),
                static_cast<unsigned long>(offset), length);

  download_record* r = download_find(&download_list, file_id);
  if (r == nullptr) {
    // A file being finished has every byte: its repeats bring nothing.
    if (download_disk_finishing(file_id)) return;
    r = open_download(file_id);
    if (r == nullptr) return;
  }
  queue_remove(&download_list, r);
  queue_push_front(&download_list, r);

  // As it stands before this piece: "N/A" while the length is not known.
  const unsigned long size = r->file_length;
  mend_stale_header(r, offset, data, data_length);
  const int result = holes_remove_range(&r->holes, offset, data_length);
  char percent_text[8];
  download_percent(r, percent_text);
  const bool is_new = result == 1 || result == 2;
  if (is_new) rcvd_table_set(file_id, r->percent);
  if (monitor && data_length > 0)
    print_piece_line(id, r->holes.holes_count, size, offset, percent_text,
                     length, result == 0);
  if (is_new) {
    pass_log_bytes(data_length);
    write_piece(r, offset, data, data_length);
    scan_for_header(r, offset);
  }
  // The piece that ends the file tells its length before its header is read,
  // so that no request asks for bytes that do not exist: it stands as the
  // file's length (kept in the .hol) until the header's FILE_SIZE, once
  // read, decides.
  if ((flags & flag_last_piece) != 0 && r->pfh_received == 0 &&
      r->file_length == 0) {
    const std::uint64_t end = static_cast<std::uint64_t>(offset) + data_length;
    if (end > 0 && end <= last_position) {
      r->file_length = static_cast<std::uint32_t>(end);
      holes_cut_at(&r->holes, r->file_length);
      download_mark_dirty(r);
      download_percent(r, percent_text);
      rcvd_table_set(file_id, r->percent);
    }
  }
  // Its bytes are written before the file is checked; a write that fails
  // leaves holes again.
  if (r->holes.holes_count == 0 && download_disk_flush(r) &&
      r->holes.holes_count == 0) {
    // Out of download_list before it can be set aside: one link each.
    queue_remove(&download_list, r);
    if (!download_disk_finish(r)) {
      receive_again(r);
      queue_push_front(&download_list, r);
    }
  }
}

void file_rx_store_all() {
  for (void* p = download_list.head; p != nullptr; p = queue_next(p))
    std::printf(
        "Storing partial message %lx.\n",
        static_cast<unsigned long>(static_cast<download_record*>(p)->file_id));
  (void)file_rx_commit();
  while (auto* r = static_cast<download_record*>(queue_pop(&download_list))) {
    download_disk_close(r);
    download_free(r);
  }
  download_free_kept();
}

void file_rx_test_reset() {
  download_disk_test_reset();
  download_test_reset();
  local = file_rx_state{};
}
