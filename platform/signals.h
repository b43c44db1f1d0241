// platform/signals.h: SIGINT, SIGTERM and SIGHUP ask the program to quit.
#pragma once

// Installs the handlers; each signal only records the request, so the main
// loop ends through its normal shutdown.
void signals_install();

// True once one of the signals has arrived.
[[nodiscard]] bool signal_quit_pending();
