// settings/flags.cpp: see flags.h.
#include "settings/flags.h"

// Storage for the flags, with start values fixed at compile time; flags_test_reset repeats them,
// so a changed default must be changed in both places.
constinit std::uint8_t quit_requested = 0;
constinit std::uint8_t console_mode = 0;
constinit std::uint8_t monitor = 1;
constinit std::uint8_t man_dir_request = 0;
constinit std::uint8_t man_msg_request = 0;
constinit std::uint8_t upload_request = 0;
constinit std::uint8_t pass_work_done = 0;

void flags_test_reset() {
  quit_requested = 0;
  console_mode = 0;
  monitor = 1;
  man_dir_request = 0;
  man_msg_request = 0;
  upload_request = 0;
  pass_work_done = 0;
}
