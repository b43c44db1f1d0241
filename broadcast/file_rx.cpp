// broadcast/file_rx.cpp: see file_rx.h.
//
// What is on disk must never claim more than is there: a piece is written
// (and flushed) to the .act file before its range counts as received for
// longer than the call, and a .hol file is written only after the .act data
// it describes was synced. A .hol file without its .act file claims nothing.
#include "broadcast/file_rx.h"

#include <cstdio>
#include <cstring>

#include "broadcast/holes.h"
#include "broadcast/pfh.h"
#include "broadcast/plrdirf.h"
#include "broadcast/rcvd.h"
#include "broadcast/slist.h"
#include "platform/files.h"
#include "shell/settings.h"

constinit frame_queue download_list{};

static constexpr int file_bcast_header_bytes = 9;
static constexpr int download_list_max = 5;
static constexpr int pfh_buffer_bytes = 500;
static constexpr std::uint32_t last_position = 0xFFFFFFFFu;
static constexpr int name_bytes = 32;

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

// Closes the .act file of `r` and writes its .hol file, unless the .act data
// could not be flushed: then the .hol file already on disk stays, since it
// claims only data that was flushed before it was written.
static void store_download(holes_record* r) {
  char act[name_bytes];
  char hol[name_bytes];
  make_name(act, r->file_id, "act");
  make_name(hol, r->file_id, "hol");
  bool synced = file_sync(r->act_file);
  if (!file_close(r->act_file)) synced = false;
  r->act_file = nullptr;
  if (!synced) {
    std::printf("Error: %s write error\n", act);
    return;
  }
  if (holes_write(r, hol) < 0) std::printf("Error: %s write error\n", hol);
}

// Writes a piece into the .act file and flushes it, so that a full disk is
// seen here rather than later; the first 500 bytes of the file are mirrored
// in pfh_buf. false (with the error shown) when the write failed.
static bool write_piece(holes_record* r, std::uint32_t offset,
                        const std::uint8_t* data, std::uint32_t length) {
  bool ok = std::fseek(r->act_file, static_cast<long>(offset), SEEK_SET) == 0 &&
            std::fwrite(data, 1, length, r->act_file) == length &&
            std::fflush(r->act_file) == 0;
  if (!ok) {
    std::clearerr(r->act_file);
    char act[name_bytes];
    make_name(act, r->file_id, "act");
    std::printf("Error: %s write error\n", act);
    return false;
  }
  if (offset < pfh_buffer_bytes) {
    const std::uint32_t room = pfh_buffer_bytes - offset;
    std::memcpy(r->pfh_buf + offset, data, length < room ? length : room);
  }
  return true;
}

// A piece whose write failed goes back among the holes.
static void unclaim(holes_record* r, std::uint32_t offset,
                    std::uint32_t length) {
  const std::uint64_t last = static_cast<std::uint64_t>(offset) + length - 1;
  holes_add_range(
      r, offset,
      last > last_position ? last_position : static_cast<std::uint32_t>(last));
  if (r->file_length != 0) holes_cut_at(r, r->file_length);
}

// Takes the file's length from its header. Beyond the old length nothing was
// stored while it was known (pieces there change no hole), so when the
// length grows that range is missing again; holes past a shorter length go.
static void set_file_length(holes_record* r, std::uint32_t size) {
  if (size == 0) return;  // no usable FILE_SIZE: the length stays unknown
  if (r->file_length != 0 && size > r->file_length)
    holes_add_range(r, r->file_length, size - 1);
  r->file_length = size;
  holes_cut_at(r, size);
}

// Looks for the file's own header in the received prefix of the file (at
// most 500 bytes), once a piece below byte 500 has arrived.
static void scan_for_header(holes_record* r, std::uint32_t offset) {
  if (r->pfh_received != 0 || offset >= pfh_buffer_bytes) return;
  const hole* h = static_cast<const hole*>(r->holes.head);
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
  if (dir_find(r->file_id) == -1) dir_add_pfh(r->pfh_buf, length);
  set_file_length(r, pfh.file_size);
}

// Starts the file with the directory's copy of its header.
static void header_from_directory(holes_record* r) {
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
  if (holes_remove_range(r, 0, e.pfh_length) < 0) return;
  if (!write_piece(r, 0, copy, e.pfh_length)) {
    unclaim(r, 0, e.pfh_length);
    return;
  }
  scan_for_header(r, 0);
}

// Checks what the .act file on disk can back up. Result: its size.
static std::int64_t check_act_contents(holes_record* r, const char* act,
                                       bool created) {
  if (created) {
    // A .hol file whose .act is gone (a crash between the completion's
    // rename and the .hol's removal) describes nothing that exists.
    holes_clear(r);
    holes_append(r, 0, last_position);
    r->pfh_received = 0;
    r->file_length = 0;
    return 0;
  }
  const std::int64_t size = file_size(act);
  // Nothing at or past the end of the .act file can have been received.
  if (size >= 0 && size <= last_position) {
    holes_add_range(r, static_cast<std::uint32_t>(size), last_position);
    if (r->file_length != 0) holes_cut_at(r, r->file_length);
  }
  std::fseek(r->act_file, 0, SEEK_SET);
  const std::size_t got =
      std::fread(r->pfh_buf, 1, pfh_buffer_bytes, r->act_file);
  if (r->pfh_received != 0) {
    const int length = pfh_scan_length(r->pfh_buf, static_cast<int>(got));
    pfh_info pfh;
    if (length < 0 || pfh_parse(&pfh, r->pfh_buf, length) != 0) {
      r->pfh_received = 0;
    } else {
      // The length follows the header that is in place: a .hol stored
      // before the header was taken anew can hold the old one.
      r->pfh_length = static_cast<std::uint16_t>(length);
      set_file_length(r, pfh.file_size);
    }
  }
  return size;
}

// Opens a download not in download_list; nullptr when it cannot be opened
// (the broadcast is then dropped).
static holes_record* open_download(std::uint32_t file_id) {
  if (queue_count(&download_list) >= download_list_max) {
    auto* oldest = static_cast<holes_record*>(download_list.tail);
    queue_remove(&download_list, oldest);
    if (monitor)
      std::printf("Storing partial message %lx.\n",
                  static_cast<unsigned long>(oldest->file_id));
    store_download(oldest);
    holes_free(oldest);
  }
  holes_record* r = holes_new();
  if (r == nullptr) return nullptr;
  r->file_id = file_id;
  char hol[name_bytes];
  char act[name_bytes];
  make_name(hol, file_id, "hol");
  make_name(act, file_id, "act");
  if (holes_read(r, hol) < 0) {
    holes_free(r);
    return nullptr;
  }
  const bool exists = file_exists(act);
  // Never truncate an existing .act: "w+b" only creates a missing one.
  r->act_file = file_open(act, exists ? "r+b" : "w+b");
  if (r->act_file == nullptr) {
    std::printf("Error: act file[%s] can't open\n", act);
    holes_free(r);
    return nullptr;
  }
  queue_push_front(&download_list, r);
  check_act_contents(r, act, !exists);
  header_from_directory(r);
  return r;
}

// The 16-bit sum of bytes [from, to) of the open file; false on a read error
// or when the file ends before `to`.
static bool body_sum(std::FILE* f, std::uint32_t from, std::uint32_t to,
                     std::uint16_t* sum) {
  if (std::fseek(f, static_cast<long>(from), SEEK_SET) != 0) return false;
  std::uint8_t buf[4096];
  std::uint32_t left = to - from;
  std::uint16_t s = 0;
  while (left > 0) {
    const std::size_t want = left < sizeof buf ? left : sizeof buf;
    const std::size_t got = std::fread(buf, 1, want, f);
    if (got != want) return false;
    for (std::size_t i = 0; i < got; ++i)
      s = static_cast<std::uint16_t>(s + buf[i]);
    left -= static_cast<std::uint32_t>(got);
  }
  *sum = s;
  return true;
}

// True when the assembled file agrees with its own header: a header that
// parses, and, where it states them, its FILE_SIZE and BODY_CHECKSUM.
static bool download_is_sound(holes_record* r, std::int64_t act_size) {
  const int got = act_size < pfh_buffer_bytes ? static_cast<int>(act_size)
                                              : pfh_buffer_bytes;
  const int length = pfh_scan_length(r->pfh_buf, got);
  pfh_info pfh;
  if (length < 0 || pfh_parse(&pfh, r->pfh_buf, length) != 0) return false;
  const std::uint8_t* item = nullptr;
  int item_length = 0;
  if (!pfh_find_item(r->pfh_buf, length, pfh_item_file_size, &item,
                     &item_length))
    return true;
  const std::uint32_t size = pfh.file_size;
  if (!pfh_find_item(r->pfh_buf, length, pfh_item_body_checksum, &item,
                     &item_length))
    return act_size >= size;
  const std::uint16_t expected = static_cast<std::uint16_t>(
      get_le(item, item_length < 2 ? item_length : 2));
  std::uint16_t sum = 0;
  if (size < pfh.body_offset || act_size < size) return false;
  if (!body_sum(r->act_file, pfh.body_offset, size, &sum)) return false;
  return sum == expected;
}

// Cuts the .act file to `length` bytes by rewriting it whole (durably).
static bool cut_act_file(holes_record* r, const char* act,
                         std::uint32_t length) {
  durable_file d;
  if (!durable_begin(&d, act)) return false;
  std::uint8_t buf[4096];
  std::uint32_t left = length;
  bool ok = std::fseek(r->act_file, 0, SEEK_SET) == 0;
  while (ok && left > 0) {
    const std::size_t want = left < sizeof buf ? left : sizeof buf;
    ok = std::fread(buf, 1, want, r->act_file) == want &&
         std::fwrite(buf, 1, want, d.stream) == want;
    left -= static_cast<std::uint32_t>(want);
  }
  if (!ok) {
    durable_abort(&d);
    return false;
  }
  return durable_commit(&d);
}

// The file is received again from scratch; its .act stays in place.
static void receive_again(holes_record* r) {
  holes_clear(r);
  holes_append(r, 0, r->file_length != 0 ? r->file_length - 1 : last_position);
  r->pfh_received = 0;
  char text[8];
  rcvd_percent(r, text);
  rcvd_table_set(r->file_id, r->percent);
}

// Marks the file downloaded in the selection list.
static void record_downloaded(std::uint32_t file_id, const char* dl) {
  const int n = slist_count();
  for (int i = 0; i < n; ++i) {
    slist_rec rec;
    slist_get(i, &rec);
    if (rec.file_id != file_id) continue;
    rec.mark = mark_downloaded;
    slist_put(i, &rec);
    return;
  }
  pfh_info pfh;
  const std::uint32_t upload_time =
      pfh_parse_file(dl, &pfh) == 0 ? pfh.upload_time : 0;
  const slist_rec rec{file_id, mark_downloaded, upload_time};
  slist_add(&rec);
  if (slist_count() >= slist_capacity)
    std::printf("Error: slist.dat entry full\n");
}

// Picks the name for the finished file: "%lx.dl", or "%lx-1.dl", "%lx-2.dl"
// ... when an older file of that name is there (never replaced).
static bool free_dl_name(std::uint32_t file_id, char* out) {
  make_name(out, file_id, "dl");
  for (int n = 1; file_exists(out); ++n) {
    if (n > 999) return false;
    std::snprintf(out, name_bytes, "%lx-%d.dl",
                  static_cast<unsigned long>(file_id), n);
  }
  return true;
}

// No hole left. Result: true when the record is finished with (the caller
// frees it), false when it stays open to be received again.
static bool complete_download(holes_record* r) {
  const unsigned long id = r->file_id;
  char act[name_bytes];
  char hol[name_bytes];
  make_name(act, r->file_id, "act");
  make_name(hol, r->file_id, "hol");
  if (!file_sync(r->act_file)) {
    std::printf("Error: %s write error\n", act);
    receive_again(r);
    return false;
  }
  const std::int64_t act_size = file_size(act);
  if (!download_is_sound(r, act_size)) {
    if (monitor)
      std::printf("Error: message %lx checksum error, receiving it again\n",
                  id);
    receive_again(r);
    return false;
  }
  if (monitor) std::printf("Message %lx downloaded.\n", id);
  std::printf("\a");
  // Bytes past the end can only be left from pieces stored before the
  // file's length was known.
  if (r->file_length != 0 && act_size > r->file_length &&
      !cut_act_file(r, act, r->file_length)) {
    std::printf("Error: %s write error\n", act);
  }
  file_close(r->act_file);
  r->act_file = nullptr;
  char plain[name_bytes];
  make_name(plain, r->file_id, "dl");
  if (file_same_content(act, plain)) {
    // The same file finished before (the run that finished it ended before
    // it could save the selection list): keep the one copy.
    file_remove(act);
    file_remove(hol);
    record_downloaded(r->file_id, plain);
    return true;
  }
  char dl[name_bytes];
  if (!free_dl_name(r->file_id, dl) || !file_rename_new(act, dl)) {
    // The .act file stays, with a .hol file that says nothing is missing:
    // the file's next broadcast completes it again.
    std::printf("Error: %s rename error\n", act);
    if (holes_write(r, hol) < 0) std::printf("Error: %s write error\n", hol);
    return true;
  }
  if (std::strcmp(plain, dl) != 0)
    std::printf("Message %lx saved as %s, %s exists.\n", id, dl, plain);
  file_remove(hol);
  record_downloaded(r->file_id, dl);
  return true;
}

// The file's own bytes win over the directory's copy of its header: a
// satellite's log file grows under the same id, so the directory can hold
// an older header (another FILE_SIZE, other checksums). When a piece brings
// header bytes that differ from those in place, the header range counts as
// missing again and the header is taken anew from the file's own bytes.
static void mend_stale_header(holes_record* r, std::uint32_t offset,
                              const std::uint8_t* data, std::uint32_t length) {
  if (r->pfh_received == 0 || r->pfh_length == 0 || offset >= r->pfh_length)
    return;
  const std::uint32_t room = r->pfh_length - offset;
  const std::uint32_t n = length < room ? length : room;
  if (std::memcmp(r->pfh_buf + offset, data, n) == 0) return;
  holes_add_range(r, 0, r->pfh_length - 1u);
  r->pfh_received = 0;
}

void file_bcast_handle(const std::uint8_t* info, int length) {
  if (length <= file_bcast_header_bytes) {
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

  const std::uint16_t mark = slist_mark_of(file_id);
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

  holes_record* r = holes_find(&download_list, file_id);
  if (r == nullptr) {
    r = open_download(file_id);
    if (r == nullptr) return;
  }
  queue_remove(&download_list, r);
  queue_push_front(&download_list, r);

  char size_text[16];
  if (r->file_length == 0) {
    std::snprintf(size_text, sizeof size_text, "N/A");
  } else {
    std::snprintf(size_text, sizeof size_text, "%lu",
                  static_cast<unsigned long>(r->file_length));
  }
  mend_stale_header(r, offset, data, data_length);
  const int result = holes_remove_range(r, offset, data_length);
  char percent_text[8];
  rcvd_percent(r, percent_text);
  const bool is_new = result == 1 || result == 2;
  if (is_new) rcvd_table_set(file_id, r->percent);
  if (monitor)
    std::printf("Msg %lx Holes:%d Size:%s Offset:%lu Rcvd:%s len:%d%s\n", id,
                static_cast<int>(r->holes_count), size_text,
                static_cast<unsigned long>(offset), percent_text, length,
                result == 0 ? " Skip..." : "");
  if (is_new) {
    if (write_piece(r, offset, data, data_length)) {
      scan_for_header(r, offset);
    } else {
      unclaim(r, offset, data_length);
    }
  }
  if (r->holes_count == 0 && complete_download(r)) {
    queue_remove(&download_list, r);
    holes_free(r);
  }
}

void file_rx_store_all() {
  while (auto* r = static_cast<holes_record*>(queue_pop(&download_list))) {
    std::printf("Storing partial message %lx.\n",
                static_cast<unsigned long>(r->file_id));
    store_download(r);
    holes_free(r);
  }
}

void file_rx_test_reset() {
  while (auto* r = static_cast<holes_record*>(queue_pop(&download_list))) {
    if (r->act_file != nullptr) file_close(r->act_file);
    holes_free(r);
  }
  local = file_rx_state{};
}
