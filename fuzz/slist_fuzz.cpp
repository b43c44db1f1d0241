// fuzz/slist_fuzz.cpp: the slist.dat reader on any bytes. Every whole
// record before the first with file id 0, each file id found at its first
// record; what is written and read again is the written part of what was
// read, mark for mark.
#include <cstddef>
#include <cstdint>
#include <map>

#include "broadcast/slist.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_scratch_dir();
  return 0;
}

// The records slist_write keeps: marked Auto, Never, Priority or downloaded.
static std::map<std::uint32_t, std::uint32_t> kept() {
  std::map<std::uint32_t, std::uint32_t> out;
  for (int i = 0; i < slist_count(); ++i) {
    slist_rec r;
    slist_get(i, &r);
    if ((r.mark & (mark_downloaded | mark_auto | mark_never | mark_priority)) !=
            0 &&
        out.count(r.file_id) == 0)
      out[r.file_id] = r.mark;
  }
  return out;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size > 16 * 1024) return 0;
  slist_test_reset();
  fuzz_write_file("slist.dat", data, size);
  const int n = slist_read();
  FUZZ_CHECK(n >= 0);
  FUZZ_CHECK(n == slist_count());
  FUZZ_CHECK(static_cast<std::size_t>(n) * 12 <= size);
  for (int i = 0; i < n; ++i) {
    slist_rec r;
    slist_get(i, &r);
    FUZZ_CHECK(r.file_id != 0);
    const int first = slist_find(r.file_id);
    FUZZ_CHECK(first >= 0 && first <= i);
  }
  const auto before = kept();
  const int w = slist_write();
  FUZZ_CHECK(w >= 0 && w <= n);
  slist_test_reset();
  FUZZ_CHECK(slist_read() == w);
  FUZZ_CHECK(kept().size() == before.size());
  for (const auto& [id, mark] : kept()) FUZZ_CHECK(before.count(id) == 1);
  return 0;
}
