// shell/main_loop.h: the polling loop, the console keys, help and status.
// main() calls main_loop alone; the other entry points are its parts, open
// here so that tests can drive each one by itself.
#pragma once

// The whole run: opens the log and the TNC, start_hook, the link's
// addresses, "\nPelorin Start!!!(Help=?,H)\n"; then passes (the console
// keys, reception, requests, the link, the TNC, the browser, terminal mode,
// upload, the periodic save), each a bounded step, with an idle wait when a
// pass found nothing to do, until quit_requested (Q, -q, or a signal);
// then stop_hook, the TNC and the log closed.
void main_loop();

// Takes one waiting key while console_mode is 0 and does what it commands
// (the key table of show_help); no key, no output. Keys that would transmit
// say why not when mycall is not valid.
void console_poll();

// Prints the key table ("?" and "H").
void show_help();

// Prints the status block: the directory's state, automatic mode and the
// AX.25 link's state, timers and byte counts.
void show_status();

// Start-up of the stored state: loads the directory, reads slist.dat
// ("read slist.dat %d status" or "Error: slist.dat not found"), matches the
// partial downloads on disk with it and computes the reception rates.
void start_hook();

// Shutdown of the stored state: the last CRC line, the directory, every
// partial download and slist.dat saved ("write slist.dat %d status", or an
// error on the console and in the log).
void stop_hook();
