// fuzz/dir_fuzz.cpp: dir_load over any pfhdir.hol and two PB__ header
// files. The first two bytes give the length of pfhdir.hol, the next two
// that of PB__0000.PFH, the rest is PB__0001.PFH. The table holds one entry
// per file number, every entry keeps its header copy, and a save and a
// fresh load give the same entries and the same directory holes.
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <vector>

#include "broadcast/holes.h"
#include "broadcast/plrdirf.h"
#include "fuzz/fuzz_support.h"

using entries = std::vector<std::tuple<std::uint32_t, std::uint32_t, int>>;

static entries table() {
  entries out;
  for (int i = 0; i < dir_count(); ++i) {
    dir_entry e;
    dir_get(i, &e);
    FUZZ_CHECK(e.pfh != nullptr && e.pfh_length > 0);
    FUZZ_CHECK(dir_find(e.file_id) >= 0 && dir_find(e.file_id) <= i);
    out.emplace_back(e.file_id, e.upload_time, e.pfh_length);
  }
  return out;
}

static int holes_now() { return dir_holes.holes_count; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_scratch_dir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 4 || size > 128 * 1024) return 0;
  for (const char* old : {"pfhdir.hol", "PB__0000.PFH", "PB__0001.PFH",
                          "PB__0002.PFH", "PB__0003.PFH"})
    std::remove(old);
  std::size_t hol = data[0] | data[1] << 8;
  std::size_t first = data[2] | data[3] << 8;
  data += 4;
  size -= 4;
  if (hol > size) hol = size;
  if (first > size - hol) first = size - hol;
  fuzz_write_file("pfhdir.hol", data, hol);
  fuzz_write_file("PB__0000.PFH", data + hol, first);
  fuzz_write_file("PB__0001.PFH", data + hol + first, size - hol - first);
  plrdirf_test_reset();
  holes_test_reset();
  dir_load();
  const entries loaded = table();
  // One entry per file number.
  for (int i = 0; i < dir_count(); ++i) {
    dir_entry e;
    dir_get(i, &e);
    FUZZ_CHECK(dir_find(e.file_id) == i);
  }
  const int holes = holes_now();
  dir_save();
  plrdirf_test_reset();
  holes_test_reset();
  dir_load();
  FUZZ_CHECK(table() == loaded);
  FUZZ_CHECK(holes_now() == holes);
  plrdirf_test_reset();
  return 0;
}
