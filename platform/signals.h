// platform/signals.h: SIGINT, SIGTERM and SIGHUP ask the program to quit;
// SIGUSR1 asks it to reopen its activity log (after logrotate moved it).
#pragma once

// Installs the handlers; each signal only records the request, so the main
// loop ends through its normal shutdown.
void signals_install();

// True once one of the signals has arrived.
[[nodiscard]] bool signal_quit_pending();

// True once after each SIGUSR1 (several before a look count as one).
[[nodiscard]] bool signal_log_reopen_take();

// True while a SIGUSR1 waits to be taken.
[[nodiscard]] bool signal_log_reopen_pending();
