// broadcast/download.cpp: see download.h.
#include "broadcast/download.h"

#include <cstdlib>
#include <new>

download_record* download_new(std::uint32_t file_id) {
  void* block = std::malloc(sizeof(download_record));
  if (block == nullptr) return nullptr;
  auto* r = new (block) download_record{};
  r->file_id = file_id;
  r->act_fd = -1;
  return r;
}

void download_free(download_record* r) {
  if (r == nullptr) return;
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

hol_facts download_facts(const download_record* r) {
  return hol_facts{r->pfh_received, r->file_length};
}

void download_percent(download_record* r, char* text) {
  r->percent = rcvd_percent(&r->holes, r->file_length, text);
}
