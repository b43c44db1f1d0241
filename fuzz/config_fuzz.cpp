// fuzz/config_fuzz.cpp: read_config on any plr.cfg. Every value stays in
// the range the reader promises and every text stays terminated inside its
// field.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "settings/settings.h"
#include "shell/config.h"

// Runs once, before the first input, so every later plr.cfg lands in the same scratch directory.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_scratch_dir();
  return 0;
}

// Taking the array by reference keeps its size N, so the search stops at the field's end even when
// no NUL is there.
template <std::size_t N>
static bool terminated(const char (&text)[N]) {
  return std::memchr(text, '\0', N) != nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size > 16 * 1024) return 0;
  // The settings are global and outlive one input, so the reset comes before each read.
  settings_test_reset();
  fuzz_write_file("plr.cfg", data, size);
  read_config();
  FUZZ_CHECK(settings.paclen >= 3 && settings.paclen <= 255);
  FUZZ_CHECK(terminated(settings.bdcstcall) && terminated(settings.bbscall) &&
             terminated(settings.mycall) && terminated(settings.kissin) &&
             terminated(settings.device) &&
             terminated(settings.config_file_name));
  // strlen relies on the termination checks above, which abort first.
  FUZZ_CHECK(std::strlen(settings.kissin) <= 31);
  // Nine characters fit six of callsign plus an SSID such as "-15".
  FUZZ_CHECK(std::strlen(settings.mycall) <= 9);
  FUZZ_CHECK(std::strlen(settings.bdcstcall) <= 9);
  FUZZ_CHECK(std::strlen(settings.bbscall) <= 9);
  return 0;
}
