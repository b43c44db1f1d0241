// browser/listdir.h: the List-Dir browser (console_mode 1).
#pragma once

// One step of the browser while console_mode is 1; hands the keyboard back
// (console_mode 0) when it ends.
void listdir_poll();
