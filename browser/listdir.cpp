// browser/listdir.cpp: see listdir.h.
#include "browser/listdir.h"

#include "shell/settings.h"

// The browser is not built yet: hand the keyboard straight back, so the
// L and V keys never leave the console without its command keys.
void listdir_poll() {
  if (console_mode == 1) console_mode = 0;
}
