// settings/flags.h: the run-time flags of the main loop and the console,
// program-wide and 8-bit. The console keys and the subsystems set them; the
// main loop and the subsystems read them.
#pragma once

#include <cstdint>

extern constinit std::uint8_t quit_requested;  // set by -q and Q
extern constinit std::uint8_t console_mode;    // 0 keys, 1 List-Dir, 2 terminal
extern constinit std::uint8_t monitor;  // traffic messages printed; 1 at start
extern constinit std::uint8_t man_dir_request;  // key D
extern constinit std::uint8_t man_msg_request;  // Space
extern constinit std::uint8_t upload_request;   // key U
// Set by any step of a pass that did work (took or sent a frame, moved a
// dialogue or a state machine on), so that the main loop starts the next
// pass at once instead of waiting. The main loop clears it before each pass.
extern constinit std::uint8_t pass_work_done;

// Restores the flags' start values (tests only; settings_test_reset calls
// it too).
void flags_test_reset();
