// upload/plrterm.cpp: being written.
#include "upload/plrterm.h"
void terminal_poll() {}
