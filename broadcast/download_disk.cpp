// broadcast/download_disk.cpp: see download_disk.h.
#include "broadcast/download_disk.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "broadcast/dl_files.h"
#include "broadcast/download.h"
#include "broadcast/download_check.h"
#include "broadcast/holes.h"
#include "broadcast/pfh.h"
#include "broadcast/write_report.h"
#include "platform/background.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "settings/flags.h"
#include "settings/settings.h"

static constexpr int pfh_buffer_bytes = download_header_bytes;
static constexpr std::uint32_t last_position = 0xFFFFFFFFu;
static constexpr int name_bytes = 32;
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
// before the run is written (a commit writes every run first).
struct write_run {
  download_record* r = nullptr;  // nullptr: slot free
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  std::uint8_t data[run_bytes];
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
struct disk_state {
  failed_write failed_writes[failed_write_slots];
  int next_failed_write = 0;
  // Downloads with every byte in and checked, waiting to be made durable
  // and renamed together (download_disk_finish_start), oldest first.
  frame_queue finishing{};
  std::int64_t finishing_since_ms = 0;  // when the oldest of them came
  int finishing_count = 0;
  // Finished downloads handed to a finish job on the helper thread.
  frame_queue syncing{};
  int syncing_count = 0;
  // Finished downloads whose .act could not be synced, for the caller to
  // receive again (download_disk_returned).
  frame_queue returned{};
  write_run runs[download_open_max];  // one per open download at most
  std::int64_t runs_since_ms = 0;     // when the oldest unwritten run began
  int runs_used = 0;
};
}  // namespace

static constinit disk_state local{};
// The files set aside, being finished or handed back (local.finishing,
// local.syncing, local.returned), which each piece of a file not open is
// looked up in. A container: it cannot be constant-initialized.
static std::unordered_set<std::uint32_t> finishing_ids;

static void flush_all_runs();

static void make_name(char* out, std::uint32_t file_id, const char* ext) {
  std::snprintf(out, name_bytes, "%lx.%s", static_cast<unsigned long>(file_id),
                ext);
}

namespace {
// One dirty record in a commit on the helper thread. The job owns its
// copies: the record itself may change, be parked or be freed meanwhile.
struct commit_item {
  std::uint32_t file_id = 0;
  int fd = -1;  // a copy of the open .act descriptor (closed by the job)
  std::string hol_text;
  enum class result {
    stored,
    act_failed,
    hol_failed
  } outcome = result::act_failed;
};
}  // namespace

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
    if (download_record* r = download_find_kept(it.file_id))
      download_mark_dirty(r);
  }
  return stored;
}

// Hands every dirty record to one commit job; `stored` (when given) gets
// the records stored once the job's end has run. The records count as
// clean from now on.
static void commit_start(int* stored) {
  download_disk_finish_start();
  // No .hol may claim bytes still gathered in memory.
  flush_all_runs();
  if (download_dirty_count() == 0) return;
  auto items = std::make_shared<std::vector<commit_item>>();
  const auto take = [&items](download_record* r) {
    if (r->dirty == 0) return;
    commit_item it;
    it.file_id = r->file_id;
    if (r->act_fd >= 0) it.fd = file_fd_copy(r->act_fd);
    (void)holes_format(&r->holes, download_facts(r), &it.hol_text);
    items->push_back(std::move(it));
    download_mark_clean(r);
  };
  download_for_each_kept(take);
  background_run([items] { commit_work(items.get()); },
                 [items, stored] {
                   const int n = commit_then(*items);
                   if (stored != nullptr) *stored = n;
                 });
}

void download_disk_commit_start() { commit_start(nullptr); }

int download_disk_commit() {
  int stored = 0;
  commit_start(&stored);
  background_drain();
  return stored;
}

// A piece whose write failed goes back among the holes.
static void unclaim(download_record* r, std::uint32_t offset,
                    std::uint32_t length) {
  const std::uint64_t last = static_cast<std::uint64_t>(offset) + length - 1;
  holes_add_range(
      &r->holes, offset,
      last > last_position ? last_position : static_cast<std::uint32_t>(last));
  if (r->file_length != 0) holes_cut_at(&r->holes, r->file_length);
}

// Writes `length` bytes at `offset` of the .act with one positioned write,
// so that a full disk is seen at once; a write that fails puts its range
// back among the holes (with the error shown). false when it failed.
static bool write_act(download_record* r, std::uint32_t offset,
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

static write_run* run_of(const download_record* r) {
  if (local.runs_used == 0) return nullptr;
  for (write_run& w : local.runs)
    if (w.r == r) return &w;
  return nullptr;
}

// Writes the run of `r`, if it has one, and frees its slot. false when the
// write failed (its range is missing again).
static bool flush_run_of(download_record* r) {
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

void download_disk_take(download_record* r, std::uint32_t offset,
                        const std::uint8_t* data, std::uint32_t length) {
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

bool download_disk_flush(download_record* r) { return flush_run_of(r); }

// Every write went to the kernel, so the close should not fail.
void download_disk_close(download_record* r) {
  (void)flush_run_of(r);
  if (!file_fd_close(r->act_fd)) {
    char act[name_bytes];
    make_name(act, r->file_id, "act");
    write_report_failure(act, write_fault::write_error);
  }
  r->act_fd = -1;
}

// Checks what the .act file on disk can back up. Result: its size.
static std::int64_t check_act_contents(download_record* r, const char* act,
                                       bool created) {
  if (created) {
    // A .hol file whose .act is gone (a crash between the completion's
    // rename and the .hol's removal) describes nothing that exists.
    holes_clear(&r->holes);
    holes_append(&r->holes, 0, last_position);
    r->pfh_received = 0;
    r->file_length = 0;
    return 0;
  }
  const std::int64_t size = file_size(act);
  // Nothing at or past the end of the .act file can have been received.
  if (size >= 0 && size <= last_position) {
    holes_add_range(&r->holes, static_cast<std::uint32_t>(size), last_position);
    if (r->file_length != 0) holes_cut_at(&r->holes, r->file_length);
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
      download_set_length(r, pfh.file_size);
    }
  }
  return size;
}

bool download_disk_open(download_record* r) {
  char act[name_bytes];
  make_name(act, r->file_id, "act");
  const bool exists = file_exists(act);
  // An existing .act is never truncated; a missing one is created.
  r->act_fd = file_fd_open(act, !exists);
  if (r->act_fd < 0) {
    write_report_failure(act, write_fault::act_cannot_open);
    return false;
  }
  write_report_success(act, write_fault::act_cannot_open);
  (void)check_act_contents(r, act, !exists);
  return true;
}

bool download_disk_reopen(download_record* r) {
  char act[name_bytes];
  make_name(act, r->file_id, "act");
  if (file_exists(act)) r->act_fd = file_fd_open(act, false);
  if (r->act_fd < 0) return false;
  write_report_success(act, write_fault::act_cannot_open);
  return true;
}

// Cuts the .act file to `length` bytes by rewriting it whole (durably).
static bool cut_act_file(download_record* r, const char* act,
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

bool download_disk_finish(download_record* r) {
  const unsigned long id = r->file_id;
  char act[name_bytes];
  make_name(act, r->file_id, "act");
  const std::int64_t act_size = file_fd_size(r->act_fd);
  const download_verdict v = download_check(r, act_size);
  r->body_mismatch_kept = 0;
  if (v == download_verdict::body_mismatch &&
      download_check_mismatch_repeats(
          r, static_cast<std::uint64_t>(r->file_length != 0 ? r->file_length
                                                            : act_size))) {
    r->body_mismatch_kept = 1;
  } else if (v != download_verdict::sound) {
    if (monitor)
      std::printf("Error: message %lx checksum error, receiving it again\n",
                  id);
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
  download_mark_clean(r);
  queue_append(&local.finishing, r);
  finishing_ids.insert(r->file_id);
  ++local.finishing_count;
  return true;
}

bool download_disk_finishing(std::uint32_t file_id) {
  return finishing_ids.count(file_id) != 0;
}

// The UPLOAD_TIME of the file's own header, 0 when it does not parse. The
// header was checked when the file was set aside: it is in pfh_buf.
static std::uint32_t upload_time_of(const download_record* r) {
  pfh_info pfh;
  const int length = pfh_scan_length(r->pfh_buf, pfh_buffer_bytes);
  return length > 0 && pfh_parse(&pfh, r->pfh_buf, length) == 0
             ? pfh.upload_time
             : 0;
}

namespace {
// One finished download in a finish job. The record stays on
// local.syncing, untouched, until the job's end.
struct finish_item {
  download_record* r = nullptr;  // read only by the job's end
  std::uint32_t file_id = 0;
  int fd = -1;  // the record's .act descriptor, closed by the job's end
  enum class result {
    unsynced,
    renamed,
    same_as_before,
    rename_failed
  } outcome = result::unsynced;
  char dl[name_bytes] = {};
};
}  // namespace

// The job's work: the .act files synced (one file system sync for a larger
// group, each file's own sync for a few, or when that failed, to find the
// files at fault), each made its .dl (dl_files_make), the folder synced
// once.
static void finish_work(std::vector<finish_item>* items) {
  const bool all_synced =
      items->size() >= static_cast<std::size_t>(fs_sync_group) &&
      file_system_sync();
  for (finish_item& it : *items) {
    if (!all_synced && !file_fd_sync(it.fd)) continue;
    switch (dl_files_make(it.file_id, it.dl)) {
      case dl_make_result::made:
        it.outcome = finish_item::result::renamed;
        break;
      case dl_make_result::same_as_before:
        it.outcome = finish_item::result::same_as_before;
        break;
      case dl_make_result::rename_failed:
        it.outcome = finish_item::result::rename_failed;
        break;
    }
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
// download whose .act could not be synced handed back to be received again.
static void finish_then(const std::vector<finish_item>& items) {
  for (const finish_item& it : items) {
    download_record* r = it.r;
    // The jobs end in order and each in its items' order: `r` is at the
    // head, taken off without a walk of the whole list.
    if (local.syncing.head == r) {
      (void)queue_pop(&local.syncing);
    } else {
      queue_remove(&local.syncing, r);
    }
    --local.syncing_count;
    if (it.outcome == finish_item::result::unsynced) {
      // It stays among the files being finished until it is taken back,
      // so that its pieces open no second record meanwhile.
      char act[name_bytes];
      make_name(act, it.file_id, "act");
      write_report_failure(act, write_fault::write_error);
      queue_append(&local.returned, r);
      continue;
    }
    finishing_ids.erase(r->file_id);
    const unsigned long id = it.file_id;
    if (r->body_mismatch_kept != 0)
      std::printf(
          "Warning: message %lx body checksum does not match its header\n", id);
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
      if (holes_write(&r->holes, hol, download_facts(r)) < 0)
        write_report_failure(hol, write_fault::write_error);
    } else {
      char plain[name_bytes];
      make_name(plain, it.file_id, "dl");
      if (std::strcmp(plain, it.dl) != 0)
        std::printf("Message %lx saved as %s, %s exists.\n", id, it.dl, plain);
      dl_files_downloaded(it.file_id, upload_time_of(r));
    }
    download_free(r);
  }
  pass_work_done = 1;
}

void download_disk_finish_start() {
  if (local.finishing.head == nullptr) return;
  auto items = std::make_shared<std::vector<finish_item>>();
  local.finishing_count = 0;
  while (auto* r = static_cast<download_record*>(queue_pop(&local.finishing))) {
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

void download_disk_finish_wait() {
  download_disk_finish_start();
  background_drain();
}

void download_disk_settle(bool frames_waiting) {
  background_poll();
  if (!frames_waiting) {
    // Nothing waits to be taken: whatever is left is done now.
    if (local.runs_used == 0 && local.finishing.head == nullptr &&
        !background_pending())
      return;
    flush_all_runs();
    download_disk_finish_wait();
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
    download_disk_finish_start();
  }
}

download_record* download_disk_returned() {
  auto* r = static_cast<download_record*>(queue_pop(&local.returned));
  if (r != nullptr) finishing_ids.erase(r->file_id);
  return r;
}

void download_disk_test_reset() {
  background_drain();
  for (write_run& w : local.runs) w.r = nullptr;
  for (frame_queue* q : {&local.finishing, &local.returned})
    while (auto* r = static_cast<download_record*>(queue_pop(q))) {
      file_fd_close(r->act_fd);
      download_free(r);
    }
  finishing_ids.clear();
  local = disk_state{};
  download_check_test_reset();
}
