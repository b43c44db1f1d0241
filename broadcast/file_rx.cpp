// broadcast/file_rx.cpp: see file_rx.h.
//
// What is on disk must never claim more than is there: a piece's range
// counts as received in memory as soon as it is taken, its bytes reach the
// .act file with the run of consecutive pieces they belong to (a positioned
// write, put back among the holes when it fails), every run is written
// before a commit takes the hole lists, and a .hol file is written only
// after the .act data it describes was synced. A .hol file without its .act
// file claims nothing. A finished file is renamed to .dl only after its
// .act was synced, and its .hol goes only after the rename was made
// durable.
//
// Downloads pushed out of download_list keep their records in memory
// (parked, .act closed), so that taking one up again reads nothing back;
// every record changed since its .hol was stored is dirty, and
// file_rx_commit stores them all together. Commits and finishing run as
// jobs on the helper thread (platform/background.h), one at a time and in
// order, so each job finds the files as the jobs before it left them; the
// main thread does only what the jobs hand back.
#include "broadcast/file_rx.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <list>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "broadcast/dl_files.h"
#include "broadcast/holes.h"
#include "broadcast/pfh.h"
#include "broadcast/plrdirf.h"
#include "broadcast/rcvd.h"
#include "broadcast/slist.h"
#include "broadcast/write_report.h"
#include "platform/clock.h"
#include "platform/background.h"
#include "platform/files.h"
#include "log/plr_log.h"
#include "settings/flags.h"
#include "settings/settings.h"

constinit frame_queue download_list{};

static constexpr int file_bcast_header_bytes = 9;
static constexpr int download_list_max = 5;
static constexpr int pfh_buffer_bytes = 500;
static constexpr std::uint32_t last_position = 0xFFFFFFFFu;
static constexpr int name_bytes = 32;
// Parked records beyond this give up their memory, clean ones first. A
// record is about 600 bytes: this many keep the partly heard files of a
// large archive in memory (about 10 MB at most), so that taking one up
// again costs no reading back.
static constexpr int parked_max = 16384;
static constexpr int mismatch_slots = 8;
static constexpr std::uint8_t flag_last_piece = 0x20;
// Finished downloads wait for frames that are already in to be taken, at
// most this many of them and this long, so that a burst of completions is
// made durable with one sync.
static constexpr int finish_group_max = 32;
static constexpr std::int64_t finish_wait_ms = 100;
// ... or, while the helper is busy, until this many (each holds its .act
// open).
static constexpr int finish_group_limit = 256;
// From this many files on, one sync of the whole file system costs less
// than a sync of each (each costs a flush of the disk's cache; the file
// system sync also writes whatever else is waiting on that disk).
static constexpr int fs_sync_group = 8;

// Consecutive pieces of an open download are gathered into one write of up
// to this many bytes.
static constexpr std::uint32_t run_bytes = 8192;

namespace {
// Bytes of consecutive pieces of one open download, not yet written to its
// .act. Their range already counts as received in memory; no .hol claims it
// before the run is written (file_rx_commit writes every run first).
struct write_run {
  holes_record* r = nullptr;  // nullptr: slot free
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  std::uint8_t data[run_bytes];
};
// A finished file whose body did not match its header's BODY_CHECKSUM.
struct body_mismatch {
  std::uint32_t file_id = 0;  // 0: slot free
  std::uint64_t hash = 0;     // of the whole .act as it was then
};
// Where a file's failed write ended (end 0: slot free). A later write
// clears the fault only when it reaches that far: under a file-size limit
// the pieces below the limit are written, and each would clear the fault
// and have the next piece above it reported again.
struct failed_write {
  std::uint32_t file_id = 0;
  std::uint64_t end = 0;
};
constexpr int failed_write_slots = 8;
struct file_rx_state {
  failed_write failed_writes[failed_write_slots];
  int next_failed_write = 0;
  std::uint32_t last_skipped_id = 0xFFFFFFFFu;  // last unwanted file shown
  // Downloads with every byte in and checked, waiting to be made durable
  // and renamed together (file_rx_finish), oldest first.
  frame_queue finishing{};
  std::int64_t finishing_since_ms = 0;  // when the oldest of them came
  int finishing_count = 0;
  // Finished downloads handed to a finish job on the helper thread.
  frame_queue syncing{};
  int syncing_count = 0;
  write_run runs[download_list_max];    // one per open download at most
  std::int64_t runs_since_ms = 0;       // when the oldest unwritten run began
  int runs_used = 0;
  int dirty_count = 0;  // records (open or parked) with `dirty` set
  body_mismatch mismatches[mismatch_slots];
  int next_mismatch = 0;
};
}  // namespace

static constinit file_rx_state local{};
namespace {
// Downloads pushed out of download_list (parked), most recently parked
// first, and by file id: finding, taking out and parking one cost the same
// however many are parked.
struct parked_set {
  std::list<holes_record*> order;
  std::unordered_map<std::uint32_t, std::list<holes_record*>::iterator> by_id;
};
}  // namespace
// Holds containers, which cannot be constant-initialized; so does the set of
// the files set aside or being finished (local.finishing, local.syncing),
// which each piece of a file not open is looked up in.
static parked_set parked;
static std::unordered_set<std::uint32_t> finishing_ids;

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

static void mark_dirty(holes_record* r) {
  if (r->dirty != 0) return;
  r->dirty = 1;
  ++local.dirty_count;
}

// Frees a record that is in no list, its .act closed.
static void forget(holes_record* r) {
  if (r->dirty != 0) --local.dirty_count;
  holes_free(r);
}

static bool flush_run_of(holes_record* r);
static void flush_all_runs();

// Writes what `r` has gathered, then closes its .act descriptor. Every
// write went to the kernel, so the close should not fail.
static void close_act(holes_record* r) {
  (void)flush_run_of(r);
  if (!file_fd_close(r->act_fd)) {
    char act[name_bytes];
    make_name(act, r->file_id, "act");
    write_report_failure(act, write_fault::write_error);
  }
  r->act_fd = -1;
}

namespace {
// One dirty record in a commit on the helper thread. The job owns its
// copies: the record itself may change, be parked or be freed meanwhile.
struct commit_item {
  std::uint32_t file_id = 0;
  int fd = -1;  // a copy of the open .act descriptor (closed by the job)
  std::string hol_text;
  enum class result { stored, act_failed, hol_failed } outcome =
      result::act_failed;
};
}  // namespace

static holes_record* record_in_lists(std::uint32_t file_id) {
  holes_record* r = holes_find(&download_list, file_id);
  if (r != nullptr) return r;
  const auto it = parked.by_id.find(file_id);
  return it == parked.by_id.end() ? nullptr : *it->second;
}

const holes_record* file_rx_find(std::uint32_t file_id) {
  return record_in_lists(file_id);
}

// The job's work: every .act synced, then every .hol temporary written and
// synced, then renamed, so that the whole group costs two syncs of the file
// system rather than two fsyncs (two disk cache flushes) per record. A .hol
// is written only for a record whose .act was synced. When a file system
// sync fails, each file is synced by itself to find the ones at fault. The
// folder is synced once at the end.
static void commit_work(std::vector<commit_item>* items) {
  const bool acts_synced = file_system_sync();
  std::vector<durable_file> hols(items->size());
  char name[name_bytes];
  for (std::size_t i = 0; i < items->size(); ++i) {
    commit_item& it = (*items)[i];
    if (it.fd < 0) {
      make_name(name, it.file_id, "act");
      it.fd = file_fd_open(name, false);
    }
    const bool synced = it.fd >= 0 && (acts_synced || file_fd_sync(it.fd));
    file_fd_close(it.fd);
    it.fd = -1;
    if (!synced) continue;  // the old .hol stays: it claims only synced data
    it.outcome = commit_item::result::hol_failed;
    make_name(name, it.file_id, "hol");
    if (!durable_begin(&hols[i], name)) continue;
    if (std::fwrite(it.hol_text.data(), 1, it.hol_text.size(),
                    hols[i].stream) != it.hol_text.size())
      hols[i].failed = true;
    durable_start(&hols[i]);
  }
  const bool hols_synced = file_system_sync();
  bool any = false;
  for (std::size_t i = 0; i < items->size(); ++i) {
    if (hols[i].stream == nullptr) continue;
    if (hols_synced ? durable_rename(&hols[i])
                    : durable_commit_unsynced(&hols[i])) {
      (*items)[i].outcome = commit_item::result::stored;
      any = true;
    }
  }
  if (any) (void)directory_sync();
}

// The job's end, on the main thread: faults reported, and a record that
// could not be stored is dirty again (when it is still kept).
static int commit_then(const std::vector<commit_item>& items) {
  int stored = 0;
  char name[name_bytes];
  for (const commit_item& it : items) {
    if (it.outcome == commit_item::result::stored) {
      make_name(name, it.file_id, "hol");
      write_report_success(name, write_fault::write_error);
      ++stored;
      continue;
    }
    make_name(name, it.file_id,
              it.outcome == commit_item::result::act_failed ? "act" : "hol");
    write_report_failure(name, write_fault::write_error);
    if (holes_record* r = record_in_lists(it.file_id)) mark_dirty(r);
  }
  return stored;
}

// Hands every dirty record to one commit job; `stored` (when given) gets
// the records stored once the job's end has run. The records count as
// clean from now on.
static void commit_start(int* stored) {
  file_rx_finish_start();
  // No .hol may claim bytes still gathered in memory.
  flush_all_runs();
  if (local.dirty_count == 0) return;
  auto items = std::make_shared<std::vector<commit_item>>();
  const auto take = [&items](holes_record* r) {
    if (r->dirty == 0) return;
    commit_item it;
    it.file_id = r->file_id;
    if (r->act_fd >= 0) it.fd = file_fd_copy(r->act_fd);
    (void)holes_format(r, &it.hol_text);
    items->push_back(std::move(it));
    r->dirty = 0;
    --local.dirty_count;
  };
  for (void* p = download_list.head; p != nullptr; p = queue_next(p))
    take(static_cast<holes_record*>(p));
  for (holes_record* r : parked.order) take(r);
  background_run([items] { commit_work(items.get()); },
                 [items, stored] {
                   const int n = commit_then(*items);
                   if (stored != nullptr) *stored = n;
                 });
}

void file_rx_commit_start() { commit_start(nullptr); }

int file_rx_commit() {
  int stored = 0;
  commit_start(&stored);
  background_drain();
  return stored;
}

int file_rx_dirty_count() { return local.dirty_count; }

// Keeps a record pushed out of download_list, its .act closed. Beyond
// parked_max the oldest clean record is freed (after a commit when none is
// clean), so memory stays bounded on a satellite with many files.
static void park(holes_record* r) {
  close_act(r);
  parked.order.push_front(r);
  parked.by_id[r->file_id] = parked.order.begin();
  if (parked.order.size() <= static_cast<std::size_t>(parked_max)) return;
  auto victim = parked.order.end();
  for (int pass = 0; pass < 2 && victim == parked.order.end(); ++pass) {
    if (pass == 1) (void)file_rx_commit();
    // The oldest clean one, looked for from the oldest end.
    for (auto it = parked.order.end(); it != parked.order.begin();) {
      --it;
      if ((*it)->dirty == 0) {
        victim = it;
        break;
      }
    }
  }
  if (victim == parked.order.end()) return;  // none stored: keep them all
  holes_record* v = *victim;
  parked.by_id.erase(v->file_id);
  parked.order.erase(victim);
  forget(v);
}

// Pushes the least recently used open download out (parked) when the open
// table is full, announced on the monitor when `announce`.
static void make_room(bool announce) {
  if (queue_count(&download_list) < download_list_max) return;
  auto* oldest = static_cast<holes_record*>(download_list.tail);
  queue_remove(&download_list, oldest);
  if (announce && monitor)
    std::printf("Storing partial message %lx.\n",
                static_cast<unsigned long>(oldest->file_id));
  park(oldest);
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

// Writes `length` bytes at `offset` of the .act with one positioned write,
// so that a full disk is seen at once; a write that fails puts its range
// back among the holes (with the error shown). false when it failed.
static bool write_act(holes_record* r, std::uint32_t offset,
                      const std::uint8_t* data, std::uint32_t length) {
  const bool ok = file_fd_write_at(r->act_fd, offset, data, length);
  char act[name_bytes];
  make_name(act, r->file_id, "act");
  const std::uint64_t end = static_cast<std::uint64_t>(offset) + length;
  failed_write* noted = nullptr;
  for (failed_write& w : local.failed_writes)
    if (w.end != 0 && w.file_id == r->file_id) noted = &w;
  if (!ok) {
    write_report_failure(act, write_fault::write_error);
    if (noted == nullptr) {
      noted = &local.failed_writes[local.next_failed_write];
      local.next_failed_write =
          (local.next_failed_write + 1) % failed_write_slots;
      *noted = failed_write{r->file_id, end};
    } else if (end > noted->end) {
      noted->end = end;
    }
    unclaim(r, offset, length);
    return false;
  }
  if (noted != nullptr) {
    if (end < noted->end) return true;  // below the point that failed
    *noted = failed_write{};
  }
  write_report_success(act, write_fault::write_error);
  return true;
}

static write_run* run_of(const holes_record* r) {
  if (local.runs_used == 0) return nullptr;
  for (write_run& w : local.runs)
    if (w.r == r) return &w;
  return nullptr;
}

// Writes the run of `r`, if it has one, and frees its slot. false when the
// write failed (its range is missing again).
static bool flush_run_of(holes_record* r) {
  write_run* w = run_of(r);
  if (w == nullptr) return true;
  const bool ok = w->length == 0 || write_act(r, w->offset, w->data, w->length);
  w->r = nullptr;
  w->length = 0;
  --local.runs_used;
  return ok;
}

static void flush_all_runs() {
  if (local.runs_used == 0) return;
  for (write_run& w : local.runs)
    if (w.r != nullptr) (void)flush_run_of(w.r);
}

// Takes a piece for the .act file: consecutive pieces gather into one run,
// written when the next piece does not follow, the run is full, the record
// leaves the open downloads, or file_rx_settle says so. The first 500 bytes
// of the file are mirrored in pfh_buf. A write that fails shows its error
// and puts its range back among the holes.
static void write_piece(holes_record* r, std::uint32_t offset,
                        const std::uint8_t* data, std::uint32_t length) {
  mark_dirty(r);
  if (offset < pfh_buffer_bytes) {
    const std::uint32_t room = pfh_buffer_bytes - offset;
    std::memcpy(r->pfh_buf + offset, data, length < room ? length : room);
  }
  if (length == 0) return;
  write_run* w = run_of(r);
  if (w != nullptr && w->offset + w->length == offset &&
      w->length + length <= run_bytes) {
    std::memcpy(w->data + w->length, data, length);
    w->length += length;
    return;
  }
  if (w != nullptr) (void)flush_run_of(r);
  if (length > run_bytes) {
    (void)write_act(r, offset, data, length);
    return;
  }
  for (write_run& slot : local.runs) {
    if (slot.r != nullptr) continue;
    if (local.runs_used == 0) local.runs_since_ms = clock_monotonic_ms();
    ++local.runs_used;
    slot.r = r;
    slot.offset = offset;
    slot.length = length;
    std::memcpy(slot.data, data, length);
    return;
  }
  (void)write_act(r, offset, data, length);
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
  // The directory keeps the newer of its header and the file's own.
  const int added = dir_add_pfh(r->pfh_buf, length);
  if (added == dir_added || added == dir_replaced)
    dl_files_header_taken(r->file_id);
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
  write_piece(r, 0, copy, e.pfh_length);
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
  const std::int64_t read =
      file_fd_read_at(r->act_fd, 0, r->pfh_buf, pfh_buffer_bytes);
  const std::size_t got = read > 0 ? static_cast<std::size_t>(read) : 0;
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

// Takes the parked record of `file_id` out of the parked list; nullptr when
// there is none.
static holes_record* take_parked(std::uint32_t file_id) {
  const auto it = parked.by_id.find(file_id);
  if (it == parked.by_id.end()) return nullptr;
  holes_record* r = *it->second;
  parked.order.erase(it->second);
  parked.by_id.erase(it);
  return r;
}

// Opens a download not in download_list; nullptr when it cannot be opened
// (the broadcast is then dropped).
static holes_record* open_download(std::uint32_t file_id) {
  make_room(true);
  char hol[name_bytes];
  char act[name_bytes];
  make_name(hol, file_id, "hol");
  make_name(act, file_id, "act");
  if (holes_record* parked = take_parked(file_id)) {
    // Its holes are in memory: only the file is opened again.
    if (file_exists(act)) parked->act_fd = file_fd_open(act, false);
    if (parked->act_fd < 0) {
      // Gone or unreadable: what the record says cannot be trusted.
      forget(parked);
    } else {
      write_report_success(act, write_fault::act_cannot_open);
      queue_push_front(&download_list, parked);
      header_from_directory(parked);
      return parked;
    }
  }
  holes_record* r = holes_new();
  if (r == nullptr) return nullptr;
  r->file_id = file_id;
  if (holes_read(r, hol) < 0) {
    holes_free(r);
    return nullptr;
  }
  const bool exists = file_exists(act);
  // An existing .act is never truncated; a missing one is created.
  r->act_fd = file_fd_open(act, !exists);
  if (r->act_fd < 0) {
    write_report_failure(act, write_fault::act_cannot_open);
    holes_free(r);
    return nullptr;
  }
  write_report_success(act, write_fault::act_cannot_open);
  queue_push_front(&download_list, r);
  check_act_contents(r, act, !exists);
  header_from_directory(r);
  return r;
}

// The 16-bit sum of bytes [from, to) of the open file; false on a read error
// or when the file ends before `to`.
static bool body_sum(int fd, std::uint32_t from, std::uint32_t to,
                     std::uint16_t* sum) {
  // Every finished file is read back whole: in large reads.
  static std::uint8_t buf[65536];
  std::int64_t at = from;
  std::uint32_t left = to - from;
  std::uint16_t s = 0;
  while (left > 0) {
    const std::size_t want = left < sizeof buf ? left : sizeof buf;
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

namespace {
enum class verdict {
  sound,          // agrees with its own header
  unsound,        // no header, or too short for its FILE_SIZE
  body_mismatch,  // whole, but the body does not sum to BODY_CHECKSUM
};
}  // namespace

// Whether the assembled file agrees with its own header: a header that
// parses, and, where it states them, its FILE_SIZE and BODY_CHECKSUM.
static verdict check_download(holes_record* r, std::int64_t act_size) {
  const int got = act_size < pfh_buffer_bytes ? static_cast<int>(act_size)
                                              : pfh_buffer_bytes;
  const int length = pfh_scan_length(r->pfh_buf, got);
  pfh_info pfh;
  if (length < 0 || pfh_parse(&pfh, r->pfh_buf, length) != 0)
    return verdict::unsound;
  const std::uint8_t* item = nullptr;
  int item_length = 0;
  if (!pfh_find_item(r->pfh_buf, length, pfh_item_file_size, &item,
                     &item_length))
    return verdict::sound;
  const std::uint32_t size = pfh.file_size;
  if (!pfh_find_item(r->pfh_buf, length, pfh_item_body_checksum, &item,
                     &item_length))
    return act_size >= size ? verdict::sound : verdict::unsound;
  const std::uint16_t expected = static_cast<std::uint16_t>(
      get_le(item, item_length < 2 ? item_length : 2));
  std::uint16_t sum = 0;
  if (size < pfh.body_offset || act_size < size) return verdict::unsound;
  if (!body_sum(r->act_fd, pfh.body_offset, size, &sum))
    return verdict::unsound;
  return sum == expected ? verdict::sound : verdict::body_mismatch;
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

// A body that misses its header's BODY_CHECKSUM is received again once. When
// the same bytes come back with the same mismatch, that is how the satellite
// holds the file, not a reception error: true, the file is kept as it is.
static bool mismatch_repeats(holes_record* r, std::uint64_t length) {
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

// Cuts the .act file to `length` bytes by rewriting it whole (durably).
static bool cut_act_file(holes_record* r, const char* act,
                         std::uint32_t length) {
  durable_file d;
  if (!durable_begin(&d, act)) return false;
  std::uint8_t buf[4096];
  std::uint32_t left = length;
  std::int64_t at = 0;
  bool ok = true;
  while (ok && left > 0) {
    const std::size_t want = left < sizeof buf ? left : sizeof buf;
    ok = file_fd_read_at(r->act_fd, at, buf, want) ==
             static_cast<std::int64_t>(want) &&
         std::fwrite(buf, 1, want, d.stream) == want;
    left -= static_cast<std::uint32_t>(want);
    at += static_cast<std::int64_t>(want);
  }
  if (!ok) {
    durable_abort(&d);
    return false;
  }
  return durable_commit(&d);
}

// The file is received again from scratch; its .act stays in place. The
// record is left as a freshly opened one would be: the header is taken from
// the directory again where it is known, so that file requests (which skip
// the directory's header range) still ask for every missing byte.
static void receive_again(holes_record* r) {
  holes_clear(r);
  holes_append(r, 0, r->file_length != 0 ? r->file_length - 1 : last_position);
  r->pfh_received = 0;
  mark_dirty(r);
  header_from_directory(r);
  char text[8];
  rcvd_percent(r, text);
  rcvd_table_set(r->file_id, r->percent);
}

// Marks the file downloaded in the selection list.
// The upload time of the version it holds is kept with the mark, so that a
// newer version heard later is recognised (dl_files.h).
static void record_downloaded(const holes_record* r) {
  const std::uint32_t file_id = r->file_id;
  // The header was checked when the file was set aside: it is in pfh_buf.
  pfh_info pfh;
  const int length = pfh_scan_length(r->pfh_buf, pfh_buffer_bytes);
  const std::uint32_t upload_time =
      length > 0 && pfh_parse(&pfh, r->pfh_buf, length) == 0 ? pfh.upload_time
                                                             : 0;
  const int i = slist_find(file_id);
  if (i >= 0) {
    slist_rec rec;
    slist_get(i, &rec);
    rec.mark = mark_downloaded;
    if (upload_time != 0) rec.upload_time = upload_time;
    slist_put(i, &rec);
    return;
  }
  const slist_rec rec{file_id, mark_downloaded, upload_time};
  slist_add(&rec);
}

// plr.log keeps each finished download with the title of its header as
// the directory holds it. The title is the satellite's text: control bytes
// would cut or forge log records, so they are written as '.'.
static void log_downloaded(std::uint32_t file_id) {
  const auto id = static_cast<unsigned long>(file_id);
  char record[300];
  const int d = dir_find(file_id);
  pfh_text text{};
  if (d >= 0) {
    dir_entry e;
    dir_get(d, &e);
    pfh_get_text(&text, e.pfh, e.pfh_length);
  }
  for (char* c = text.title; *c != '\0'; ++c)
    if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F) *c = '.';
  if (text.title[0] != '\0')
    std::snprintf(record, sizeof record, "Message %lx downloaded. Title: %s",
                  id, text.title);
  else
    std::snprintf(record, sizeof record, "Message %lx downloaded.", id);
  log_write(record);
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

// No hole left; `r` is in no list. Result: true when it was set aside for
// file_rx_finish, false when it stays open to be received again (the caller
// puts it back among the open downloads).
static bool complete_download(holes_record* r) {
  const unsigned long id = r->file_id;
  char act[name_bytes];
  make_name(act, r->file_id, "act");
  const std::int64_t act_size = file_fd_size(r->act_fd);
  const verdict v = check_download(r, act_size);
  r->body_mismatch_kept = 0;
  if (v == verdict::body_mismatch &&
      mismatch_repeats(
          r, static_cast<std::uint64_t>(r->file_length != 0 ? r->file_length
                                                            : act_size))) {
    r->body_mismatch_kept = 1;
  } else if (v != verdict::sound) {
    if (monitor)
      std::printf("Error: message %lx checksum error, receiving it again\n",
                  id);
    receive_again(r);
    return false;
  }
  // Bytes past the end can only be left from pieces stored before the
  // file's length was known. The cut file is already durable under the
  // same name: the descriptor follows it.
  if (r->file_length != 0 && act_size > r->file_length) {
    if (!cut_act_file(r, act, r->file_length)) {
      write_report_failure(act, write_fault::write_error);
    } else {
      file_fd_close(r->act_fd);
      r->act_fd = file_fd_open(act, false);
    }
  }
  if (local.finishing.head == nullptr)
    local.finishing_since_ms = clock_monotonic_ms();
  // Its .hol goes when it is finished: there is nothing left to commit.
  if (r->dirty != 0) {
    r->dirty = 0;
    --local.dirty_count;
  }
  queue_append(&local.finishing, r);
  finishing_ids.insert(r->file_id);
  ++local.finishing_count;
  return true;
}

// A finishing download whose .act could not be synced is received again:
// it goes back among the open downloads.
static void reopen_unsynced(holes_record* r) {
  char act[name_bytes];
  make_name(act, r->file_id, "act");
  write_report_failure(act, write_fault::write_error);
  receive_again(r);
  make_room(false);
  queue_push_front(&download_list, r);
}

namespace {
// One finished download in a finish job. The record stays on
// local.syncing, untouched, until the job's end.
struct finish_item {
  holes_record* r = nullptr;  // read only by the job's end
  std::uint32_t file_id = 0;
  int fd = -1;  // the record's .act descriptor, closed by the job's end
  enum class result { unsynced, renamed, same_as_before, rename_failed }
      outcome = result::unsynced;
  char dl[name_bytes] = {};
};
}  // namespace

// The job's work: the .act files synced (one file system sync for a larger
// group, each file's own sync for a few, or when that failed, to find the
// files at fault), each renamed to its .dl name, the folder synced once.
static void finish_work(std::vector<finish_item>* items) {
  const bool all_synced =
      items->size() >= static_cast<std::size_t>(fs_sync_group) &&
      file_system_sync();
  char act[name_bytes];
  char plain[name_bytes];
  for (finish_item& it : *items) {
    if (!all_synced && !file_fd_sync(it.fd)) continue;
    make_name(act, it.file_id, "act");
    make_name(plain, it.file_id, "dl");
    std::strcpy(it.dl, plain);
    // The plain name is tried first: the rename refuses an existing name,
    // so what is there is looked at only when it did.
    if (file_rename_new(act, it.dl)) {
      it.outcome = finish_item::result::renamed;
      continue;
    }
    if (file_same_content(act, plain)) {
      // The same file finished before (the run that finished it ended
      // before it could save the selection list): keep the one copy.
      file_remove(act);
      it.outcome = finish_item::result::same_as_before;
      continue;
    }
    if (!free_dl_name(it.file_id, it.dl) || !file_rename_new(act, it.dl)) {
      it.outcome = finish_item::result::rename_failed;
      continue;
    }
    it.outcome = finish_item::result::renamed;
  }
  // The .dl files are durable before their .hol files go (in the next job).
  (void)directory_sync();
}

// The next job's work: the .hol files of the files finished are removed.
// It is a job of its own so that the finished files' ends (their lines and
// marks) need not wait for it; no later job can come before it.
static void remove_finished_hols(const std::vector<finish_item>& items) {
  char hol[name_bytes];
  for (const finish_item& it : items)
    if (it.outcome == finish_item::result::renamed ||
        it.outcome == finish_item::result::same_as_before) {
      make_name(hol, it.file_id, "hol");
      file_remove(hol);
    }
}

// The job's end, on the main thread: the lines, the selection list, and a
// download whose .act could not be synced received again.
static void finish_then(const std::vector<finish_item>& items) {
  for (const finish_item& it : items) {
    holes_record* r = it.r;
    // The jobs end in order and each in its items' order: `r` is at the
    // head, taken off without a walk of the whole list.
    if (local.syncing.head == r) {
      (void)queue_pop(&local.syncing);
    } else {
      queue_remove(&local.syncing, r);
    }
    finishing_ids.erase(r->file_id);
    --local.syncing_count;
    if (it.outcome == finish_item::result::unsynced) {
      reopen_unsynced(r);
      continue;
    }
    const unsigned long id = it.file_id;
    if (r->body_mismatch_kept != 0)
      std::printf(
          "Warning: message %lx body checksum does not match its header\n",
          id);
    if (monitor) std::printf("Message %lx downloaded.\n", id);
    std::printf("\a");
    file_fd_close(r->act_fd);
    r->act_fd = -1;
    if (it.outcome == finish_item::result::rename_failed) {
      // The .act file stays, with a .hol file that says nothing is missing:
      // the file's next broadcast completes it again.
      char act[name_bytes];
      char hol[name_bytes];
      make_name(act, it.file_id, "act");
      make_name(hol, it.file_id, "hol");
      std::printf("Error: %s rename error\n", act);
      if (holes_write(r, hol) < 0)
        write_report_failure(hol, write_fault::write_error);
    } else {
      char plain[name_bytes];
      make_name(plain, it.file_id, "dl");
      if (std::strcmp(plain, it.dl) != 0)
        std::printf("Message %lx saved as %s, %s exists.\n", id, it.dl,
                    plain);
      record_downloaded(r);
      log_downloaded(it.file_id);
    }
    forget(r);
  }
  pass_work_done = 1;
}

void file_rx_finish_start() {
  if (local.finishing.head == nullptr) return;
  auto items = std::make_shared<std::vector<finish_item>>();
  local.finishing_count = 0;
  while (auto* r = static_cast<holes_record*>(queue_pop(&local.finishing))) {
    ++local.syncing_count;
    finish_item it;
    it.r = r;
    it.file_id = r->file_id;
    it.fd = r->act_fd;
    items->push_back(it);
    queue_append(&local.syncing, r);
  }
  background_run([items] { finish_work(items.get()); },
                 [items] { finish_then(*items); });
  background_run([items] { remove_finished_hols(*items); }, nullptr);
}

void file_rx_finish() {
  file_rx_finish_start();
  background_drain();
}

void file_rx_settle(bool frames_waiting) {
  background_poll();
  if (!frames_waiting) {
    // Nothing waits to be taken: whatever is left is done now.
    if (local.runs_used == 0 && local.finishing.head == nullptr &&
        !background_pending())
      return;
    flush_all_runs();
    file_rx_finish();
    return;
  }
  if (local.runs_used == 0 && local.finishing.head == nullptr) return;
  const std::int64_t now = clock_monotonic_ms();
  if (local.runs_used != 0 && now - local.runs_since_ms >= finish_wait_ms)
    flush_all_runs();
  if (local.finishing.head == nullptr) return;
  // While the helper is still on an earlier job the group grows, so that a
  // disk slower than the frames gets fewer, larger syncs; up to a bound.
  const int count = local.finishing_count;
  if (count >= finish_group_limit ||
      ((count >= finish_group_max ||
        now - local.finishing_since_ms >= finish_wait_ms) &&
       !background_busy())) {
    flush_all_runs();
    file_rx_finish_start();
  }
}

// The piece line, "Msg %lx Holes:%d Size:%s Offset:%lu Rcvd:%s len:%d%s",
// built in place and written with one call: it is printed for every piece.
namespace {
struct line_text {
  char text[160];
  std::size_t used = 0;
  void add(const char* s) {
    while (*s != '\0' && used < sizeof text) text[used++] = *s++;
  }
  void add_number(unsigned long v, unsigned base) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[v % base];
      v /= base;
    } while (v != 0);
    while (n > 0 && used < sizeof text) text[used++] = digits[--n];
  }
  void add_signed(long v) {
    if (v < 0) add("-");
    add_number(v < 0 ? 0ul - static_cast<unsigned long>(v)
                     : static_cast<unsigned long>(v),
               10);
  }
};
}  // namespace

static void print_piece_line(unsigned long id, long holes, unsigned long size,
                             unsigned long offset, const char* percent_text,
                             int length, bool skip) {
  line_text l;
  l.add("Msg ");
  l.add_number(id, 16);
  l.add(" Holes:");
  l.add_signed(holes);
  l.add(" Size:");
  if (size == 0) {
    l.add("N/A");
  } else {
    l.add_number(size, 10);
  }
  l.add(" Offset:");
  l.add_number(offset, 10);
  l.add(" Rcvd:");
  l.add(percent_text);
  l.add(" len:");
  l.add_signed(length);
  l.add(skip ? " Skip...\n" : "\n");
  std::fwrite(l.text, 1, l.used, stdout);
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
  mark_dirty(r);
}

// True when the file is set aside or being finished.
static bool being_finished(std::uint32_t file_id) {
  return finishing_ids.count(file_id) != 0;
}

// The first piece of a downloaded file carries its header: when that is a
// newer version than the directory holds, the directory takes it and the
// file is downloaded no more (dl_files_header_taken), so this version is
// received from its first piece on. true when that happened.
static bool newer_version_in(std::uint32_t file_id, const std::uint8_t* data,
                             std::uint32_t length) {
  const int n = pfh_scan_length(
      data, static_cast<int>(length < pfh_buffer_bytes ? length
                                                       : pfh_buffer_bytes));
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

  holes_record* r = holes_find(&download_list, file_id);
  if (r == nullptr) {
    // A file being finished has every byte: its repeats bring nothing.
    if (being_finished(file_id)) return;
    r = open_download(file_id);
    if (r == nullptr) return;
  }
  queue_remove(&download_list, r);
  queue_push_front(&download_list, r);

  // As it stands before this piece: "N/A" while the length is not known.
  const unsigned long size = r->file_length;
  mend_stale_header(r, offset, data, data_length);
  const int result = holes_remove_range(r, offset, data_length);
  char percent_text[8];
  rcvd_percent(r, percent_text);
  const bool is_new = result == 1 || result == 2;
  if (is_new) rcvd_table_set(file_id, r->percent);
  if (monitor && data_length > 0)
    print_piece_line(id, r->holes_count, size, offset, percent_text, length,
                     result == 0);
  if (is_new) {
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
      holes_cut_at(r, r->file_length);
      mark_dirty(r);
      rcvd_percent(r, percent_text);
      rcvd_table_set(file_id, r->percent);
    }
  }
  // Its bytes are written before the file is checked; a write that fails
  // leaves holes again.
  if (r->holes_count == 0 && flush_run_of(r) && r->holes_count == 0) {
    // Out of download_list before it can be set aside: one link each.
    queue_remove(&download_list, r);
    if (!complete_download(r)) queue_push_front(&download_list, r);
  }
}

void file_rx_store_all() {
  for (void* p = download_list.head; p != nullptr; p = queue_next(p))
    std::printf(
        "Storing partial message %lx.\n",
        static_cast<unsigned long>(static_cast<holes_record*>(p)->file_id));
  (void)file_rx_commit();
  while (auto* r = static_cast<holes_record*>(queue_pop(&download_list))) {
    close_act(r);
    forget(r);
  }
  for (holes_record* r : parked.order) forget(r);
  parked = parked_set{};
}

void file_rx_test_reset() {
  background_drain();
  for (write_run& w : local.runs) w.r = nullptr;
  while (auto* r = static_cast<holes_record*>(queue_pop(&local.finishing))) {
    file_fd_close(r->act_fd);
    holes_free(r);
  }
  while (auto* r = static_cast<holes_record*>(queue_pop(&download_list))) {
    file_fd_close(r->act_fd);
    holes_free(r);
  }
  for (holes_record* r : parked.order) holes_free(r);
  parked = parked_set{};
  finishing_ids.clear();
  local = file_rx_state{};
}
