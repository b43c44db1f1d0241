// platform/signals.cpp: see signals.h.
#include "platform/signals.h"

#include <signal.h>

// Written by the handler, so a volatile sig_atomic_t of its own rather than
// a member of a state record.
static volatile sig_atomic_t quit_signal_seen = 0;

static volatile sig_atomic_t reopen_signal_seen = 0;

static void on_quit_signal(int) { quit_signal_seen = 1; }
static void on_reopen_signal(int) { reopen_signal_seen = 1; }

void signals_install() {
  struct sigaction sa {};
  sa.sa_handler = on_quit_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: the idle wait returns at once
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  struct sigaction reopen {};
  reopen.sa_handler = on_reopen_signal;
  sigemptyset(&reopen.sa_mask);
  reopen.sa_flags = 0;
  sigaction(SIGUSR1, &reopen, nullptr);
  // A TNC connection that goes away must give a write error the program
  // can report, not end it before the shutdown has saved anything.
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  sigaction(SIGPIPE, &ign, nullptr);
  // A file-size limit (ulimit -f) must give write errors that are reported
  // and a normal end with what can be saved, not a silent kill.
  sigaction(SIGXFSZ, &ign, nullptr);
}

bool signal_quit_pending() { return quit_signal_seen != 0; }

bool signal_log_reopen_take() {
  if (reopen_signal_seen == 0) return false;
  reopen_signal_seen = 0;
  return true;
}

bool signal_log_reopen_pending() { return reopen_signal_seen != 0; }
