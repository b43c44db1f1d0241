// fuzz/broadcast_fuzz.cpp: feeds arbitrary bytes to the parsers of what the
// satellite sends: PACSAT File Headers, directory and file broadcasts. The
// first byte picks the target; the rest is the input. Run it from an empty
// scratch directory: file broadcasts write .act files there.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "broadcast/file_rx.h"
#include "broadcast/pfh.h"
#include "broadcast/plrdir.h"
#include "settings/flags.h"
#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 1 || size > 4096) return 0;
  monitor = 0;
  // A copy of exactly `size - 1` bytes, so a read past the end is caught.
  std::vector<std::uint8_t> in(data + 1, data + size);
  const int n = static_cast<int>(in.size());
  switch (data[0] % 4) {
    case 0: {
      pfh_info info{};
      (void)pfh_parse(&info, in.data(), n);
      break;
    }
    case 1: {
      static pfh_text text;
      pfh_get_text(&text, in.data(), n);
      break;
    }
    case 2:
      dir_bcast_handle(in.data(), n);
      break;
    case 3:
      // File ids kept to a few, so the scratch directory stays small.
      if (n > 4) in[1] = in[2] = in[3] = 0, in[4] &= 0x07;
      file_bcast_handle(in.data(), n);
      break;
  }
  return 0;
}
