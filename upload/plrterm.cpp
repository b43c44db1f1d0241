// upload/plrterm.cpp: see plrterm.h.
#include "upload/plrterm.h"

#include "shell/settings.h"

// Terminal mode is not built yet: hand the keyboard straight back, so the
// T key never leaves the console without its command keys.
void terminal_poll() {
  if (console_mode == 2) console_mode = 0;
}
