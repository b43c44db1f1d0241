// fuzz/holes_fuzz.cpp: the .hol reader on any text. The list read is
// ascending and merged (no two holes touch or overlap) whatever the file's
// order, its count is holes_count, and a write and re-read gives the same
// list.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "broadcast/holes.h"
#include "fuzz/fuzz_support.h"

using hole_list = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

static hole_list list_of(const holes_record* r) {
  hole_list out;
  for (void* p = r->holes.head; p != nullptr; p = queue_next(p)) {
    const hole* h = static_cast<const hole*>(p);
    out.emplace_back(h->first, h->last);
  }
  return out;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_scratch_dir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size > 65536) return 0;
  fuzz_write_file("f.hol", data, size);
  holes_record* r = holes_new();
  FUZZ_CHECK(r != nullptr);
  const int n = holes_read(r, "f.hol");
  const hole_list got = list_of(r);
  FUZZ_CHECK(n == static_cast<int>(got.size()));
  FUZZ_CHECK(r->holes_count == n);
  for (std::size_t i = 0; i < got.size(); ++i) {
    FUZZ_CHECK(got[i].first <= got[i].second);
    // Merged: a gap of at least one received byte between two holes.
    if (i > 0) FUZZ_CHECK(got[i - 1].second + 1ull < got[i].first);
  }
  FUZZ_CHECK(holes_write(r, "g.hol") == n);
  FUZZ_CHECK(holes_read(r, "g.hol") == n);
  FUZZ_CHECK(list_of(r) == got);
  holes_free(r);
  return 0;
}
