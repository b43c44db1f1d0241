// platform/console.h: the keyboard and the screen.
// Output is plain stdio (printf); console_flush pushes it out.
#pragma once

// Puts a terminal stdin into raw mode (no echo, non-canonical, ISIG, IXON
// and IEXTEN off) and arranges that it is restored on every way out (normal
// end, program_exit, fatal_check, signals). When stdin is not a terminal its
// bytes are read as keys. Idempotent.
void console_open();

// Gives stdout a 64 kB buffer, written out by console_flush (the main loop
// flushes at least every few milliseconds while busy, and before it waits),
// instead of a write per line on a terminal or per 4 kB on a pipe. Call
// once, before anything is printed.
void console_buffer_output();

// Restores the terminal mode saved by console_open; safe to call repeatedly.
void console_close();

// True when a key is waiting (never blocks). At end of a piped input no key
// ever waits again.
[[nodiscard]] bool console_key_waiting();

// Reads one key (call only after console_key_waiting): one byte, DEL (0x7F)
// mapped to 8. The escape sequence of a cursor or function key is swallowed
// whole and reads as no key: returns -1.
[[nodiscard]] int console_read_key();

// The file descriptor to wait on for keys, or -1 when there is none.
[[nodiscard]] int console_fd();

// Milliseconds until a half-read escape sequence times out and is decided
// by the next console_key_waiting; -1 when none is under way.
[[nodiscard]] long console_wait_hint_ms();

// Flushes stdout.
void console_flush();

// The character set the console's text is read in, as the locale of the
// environment names it for iconv ("UTF-8", "EUC-JP", "ANSI_X3.4-1968" for
// the C locale). Found once; the program's own locale is not changed.
[[nodiscard]] const char* console_codeset();

// True when console_codeset is UTF-8.
[[nodiscard]] bool console_utf8();

// Sets the codeset console_codeset reports; nullptr goes back to the
// locale's (tests).
void console_codeset_test_set(const char* codeset);

// The screen's size in character cells, from the terminal on stdout (or
// stdin); 80 columns and 24 rows when neither is a terminal or it reports
// no size. Asked anew on every call, so a resized window counts.
struct console_size_cells {
  int columns;
  int rows;
};
[[nodiscard]] console_size_cells console_size();

// Restores the terminal mode and forgets all key state (end of input seen,
// a half-read sequence), so a test can give stdin a new source.
void console_test_reset();
