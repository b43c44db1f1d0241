// platform/spawn.h: running another program without a command interpreter,
// its standard output into a file, while the main loop goes on.
#pragma once

// A started program. `pid` is 0 when none is running.
struct spawn_handle {
  int pid = 0;
};

// Starts `program` (looked up on PATH as execvp does) with the one argument
// `arg`. Its standard output goes to `out_path`, which is created or
// truncated first, so it never holds what an earlier run left; its standard
// input is /dev/null (the keyboard stays the program's); its standard error
// is this program's. Nothing is given to a shell: `arg` reaches the program
// as it is, whatever characters it holds.
// Results: 0 started (`h` then names it; call spawn_poll until it ends);
// -1 `out_path` cannot be created; -2 the program cannot be started (not
// found, not executable): `out_path` is then empty.
[[nodiscard]] int spawn_to_file(const char* program, const char* arg,
                                const char* out_path, spawn_handle* h);

// Never blocks. 1 while the program runs; 0 when it has ended (its exit
// status, or 128 + the signal that ended it, in *status when not null;
// `h` is then empty). A handle with no program gives 0 and status -1.
[[nodiscard]] int spawn_poll(spawn_handle* h, int* status);

// Ends a program that is still running (SIGKILL) and waits for it, which
// takes no longer than the kernel needs to remove it. `h` is empty after.
void spawn_stop(spawn_handle* h);

// The user's editor: $VISUAL, else $EDITOR, when set and not empty; else
// null. It names one program (looked up on PATH), never a command line.
[[nodiscard]] const char* spawn_editor();

// Runs `program` with the one argument `arg` on this program's own terminal
// (standard input, output and error shared), without a shell, and waits for
// it to end; the caller hands over the console first (console_close) and
// takes it back after. While it runs, SIGINT and SIGQUIT are ignored here
// (the program gets them as it would from a shell), as system() does.
// Returns its exit status (128 + the signal that ended it), or -2 when it
// cannot be started.
[[nodiscard]] int spawn_wait(const char* program, const char* arg);
