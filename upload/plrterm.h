// upload/plrterm.h: terminal mode (console_mode 2).
#pragma once

// One step while console_mode is 2; hands the keyboard back when it ends.
void terminal_poll();
