// broadcast/download.cpp: see download.h.
#include "broadcast/download.h"

#include <cstdlib>
#include <list>
#include <new>
#include <unordered_map>

#include "platform/files.h"

// Holds the in-memory records of downloads in two places, an open list and a parked set, and moves
// a record's ownership as it is parked, taken back or freed. Lookups walk the short open list
// first, then use the parked index. A shared count follows each record's dirty flag, so the flag
// should change only through the mark functions. Parking and unparking touch only the parked set:
// the caller takes the record off the open list first and closes its file.
constinit frame_queue download_list{};

namespace {
struct download_state {
  int dirty_count = 0;  // records with `dirty` set
};
// Downloads pushed out of download_list (parked), most recently parked
// first, and by file id: finding, taking out and parking one cost the same
// however many are parked.
struct parked_set {
  std::list<download_record*> order;
  // A list iterator stays valid while other records come and go, so it can be kept here until its
  // own record is erased.
  std::unordered_map<std::uint32_t, std::list<download_record*>::iterator>
      by_id;
};
}  // namespace

static constinit download_state local{};
// Holds containers, which cannot be constant-initialized.
static parked_set parked;

download_record* download_new(std::uint32_t file_id) {
  void* block = std::malloc(sizeof(download_record));
  if (block == nullptr) return nullptr;
  auto* r = new (block) download_record{};
  r->file_id = file_id;
  // 0 is a valid descriptor, so the zeroed field cannot stand for "not open".
  r->act_fd = -1;
  return r;
}

void download_free(download_record* r) {
  if (r == nullptr) return;
  // Must precede the free: a dirty record that vanished would leave the count too high for good.
  download_mark_clean(r);
  holes_clear(&r->holes);
  std::free(r);
}

download_record* download_find(const frame_queue* list, std::uint32_t file_id) {
  for (void* p = list->head; p != nullptr; p = queue_next(p)) {
    auto* r = static_cast<download_record*>(p);
    if (r->file_id == file_id) return r;
  }
  return nullptr;
}

download_record* download_find_kept(std::uint32_t file_id) {
  download_record* r = download_find(&download_list, file_id);
  if (r != nullptr) return r;
  const auto it = parked.by_id.find(file_id);
  return it == parked.by_id.end() ? nullptr : *it->second;
}

hol_facts download_facts(const download_record* r) {
  return hol_facts{r->pfh_received, r->file_length};
}

void download_percent(download_record* r, char* text) {
  r->percent = rcvd_percent(&r->holes, r->file_length, text);
}

void download_set_length(download_record* r, std::uint32_t size) {
  if (size == 0) return;
  // Growing from 1000 to 1500 makes bytes 1000 to 1499 missing again; with the old length unknown
  // (0) no range is added.
  if (r->file_length != 0 && size > r->file_length)
    holes_add_range(&r->holes, r->file_length, size - 1);
  r->file_length = size;
  holes_cut_at(&r->holes, size);
}

void download_mark_dirty(download_record* r) {
  if (r->dirty != 0) return;
  r->dirty = 1;
  ++local.dirty_count;
}

void download_mark_clean(download_record* r) {
  if (r->dirty == 0) return;
  r->dirty = 0;
  --local.dirty_count;
}

int download_dirty_count() { return local.dirty_count; }

void download_for_each_kept(const std::function<void(download_record*)>& each) {
  for (void* p = download_list.head; p != nullptr; p = queue_next(p))
    each(static_cast<download_record*>(p));
  for (download_record* r : parked.order) each(r);
}

int download_park(download_record* r) {
  parked.order.push_front(r);
  // Relies on the push just before, which makes begin() this record. The id must not be parked
  // already, or the older entry would lose its index.
  parked.by_id[r->file_id] = parked.order.begin();
  return static_cast<int>(parked.order.size());
}

download_record* download_unpark(std::uint32_t file_id) {
  const auto it = parked.by_id.find(file_id);
  if (it == parked.by_id.end()) return nullptr;
  download_record* r = *it->second;
  // The list node goes first, while the map entry holding its iterator still exists.
  parked.order.erase(it->second);
  parked.by_id.erase(it);
  return r;
}

bool download_drop_oldest_clean() {
  // Looked for from the oldest end.
  for (auto it = parked.order.end(); it != parked.order.begin();) {
    --it;
    if ((*it)->dirty != 0) continue;
    // Saved because erasing the node invalidates `it`, while the record is still needed for its id
    // and the free.
    download_record* v = *it;
    parked.by_id.erase(v->file_id);
    parked.order.erase(it);
    download_free(v);
    return true;
  }
  return false;
}

void download_free_kept() {
  while (auto* r = static_cast<download_record*>(queue_pop(&download_list))) {
    // download_free leaves the descriptor open, so it is closed here; parked records have none.
    file_fd_close(r->act_fd);
    download_free(r);
  }
  for (download_record* r : parked.order) download_free(r);
  parked = parked_set{};
}

void download_test_reset() {
  download_free_kept();
  local = download_state{};
}
