// platform/fatal.h: the program's fixed internal checks and its way out.
#pragma once

// Restores the console, prints "Assertion failed: 0, file <module>, line
// <line>\n" on stderr and ends the program abnormally (abort).
[[noreturn]] void fatal_check(const char* module, int line);

// Flushes stdout, restores the console and ends the program with `status`.
// Used for the program's own early ends (configuration file missing, port
// unusable), which skip the shutdown steps.
[[noreturn]] void program_exit(int status);

// A function the fatal paths call first to put the terminal back; the
// console module installs it. nullptr: nothing to restore.
using restore_fn = void (*)();
void fatal_set_restore(restore_fn f);
